// Caps and geometry: what the element offers upstream per function, and the
// frame the library works on for a negotiated stream.
//
// Upstream is offered the sizes the element can take, so that a videoscale
// before it picks one of them. Fixed caps outside them are accepted all the
// same, so that they reach set_caps, which refuses them with an element error
// naming the limit (a failed negotiation alone tells the user nothing).
#include <string>

#include "integrations/gstreamer/element.h"
#include "host/frame_geometry.h"

namespace norbgst {
namespace {

constexpr const char *kFramerate = "framerate = (fraction) [ 0/1, 2147483647/1 ]";

const char *Formats(const norbhost::FunctionInfo *function) {
    return function == nullptr || function->takes_mono ? "{ I420, GRAY8 }" : "I420";
}

GstCaps *CapsFromText(const std::string &text) { return gst_caps_from_string(text.c_str()); }

// Any size, in the formats the function takes.
GstCaps *FormatCaps(const norbhost::FunctionInfo *function) {
    return CapsFromText(std::string("video/x-raw, format = (string) ") + Formats(function) +
                        ", width = (int) [ 1, 2147483647 ], height = (int) [ 1, 2147483647 ], " + kFramerate);
}

// The sizes the element takes for the function: any width up to the
// library's maximum (the library's own steps and minimum are met on an
// extended copy), the library's heights, even ones only where odd ones print.
GstCaps *OfferedCaps(const norbhost::FunctionInfo &function) {
    const int step = NeedsEvenHeight(function) ? 2 : 1;
    return CapsFromText(std::string("video/x-raw, format = (string) ") + Formats(&function) + ", width = (int) [ 1, " +
                        std::to_string(NORB_MAX_WIDTH) + " ], height = (int) [ " +
                        std::to_string(norbhost::kMinHeight) + ", " + std::to_string(NORB_MAX_HEIGHT) + ", " +
                        std::to_string(step) + " ], " + kFramerate);
}

std::string SizeText(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

bool NeedsEvenHeight(const norbhost::FunctionInfo &function) {
    return function.type == NORB_FUNC_TYPE_DEHAZE || function.type == NORB_FUNC_TYPE_LOW_LIGHT;
}

bool SameOffer(const norbhost::FunctionInfo &a, const norbhost::FunctionInfo &b) {
    return a.takes_mono == b.takes_mono && NeedsEvenHeight(a) == NeedsEvenHeight(b);
}

GstCaps *TemplateCaps() { return FormatCaps(nullptr); }

// direction GST_PAD_SRC: downstream's caps, turned into what the sink pad
// offers upstream; GST_PAD_SINK: caps upstream proposes (or has fixed), kept
// whatever their size.
GstCaps *TransformCaps(GstBaseTransform *trans, GstPadDirection direction, GstCaps *caps, GstCaps *filter) {
    const Settings s = Snapshot(Self(trans));
    GstCaps *allowed = direction == GST_PAD_SRC ? OfferedCaps(*s.function) : FormatCaps(s.function);
    GstCaps *result = gst_caps_intersect_full(caps, allowed, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(allowed);
    if (filter != nullptr) {
        GstCaps *filtered = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(result);
        result = filtered;
    }
    return result;
}

bool WholeFrame(const Settings &s, int32_t w, int32_t h) {
    return s.roi_x == 0 && s.roi_y == 0 && (s.roi_width == 0 || s.roi_width == w) &&
           (s.roi_height == 0 || s.roi_height == h);
}

bool PlanFrame(const Settings &s, const GstVideoInfo &info, InstanceConfig *config, bool *extended,
               std::string *error) {
    const norbhost::FunctionInfo &f = *s.function;
    const int32_t w = GST_VIDEO_INFO_WIDTH(&info);
    const int32_t h = GST_VIDEO_INFO_HEIGHT(&info);
    const bool gray = GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_GRAY8;
    if (gray && !f.takes_mono) {
        *error = std::string("the stream is luma-only (GRAY8), and ") + f.name + " needs colour: give it I420 video";
        return false;
    }
    if (h % 2 != 0 && NeedsEvenHeight(f)) {
        *error = "unsupported frame size " + SizeText(w, h) + ": " + f.name +
                 " takes even frame heights only; the nearest accepted sizes are " + SizeText(w, h - 1) + " and " +
                 SizeText(w, h + 1);
        return false;
    }
    norbhost::WorkGeometry geometry;
    if (!norbhost::PlanGeometry(f, w, h, /*extend=*/true, WholeFrame(s, w, h), &geometry, error)) return false;
    *extended = geometry.width != w || geometry.height != h;
    if (*extended) {
        *config = geometry.Config();
        return true;
    }
    // The stream's own layout, so that its buffers can be processed in place.
    *config = {};
    config->width[0] = w;
    config->height[0] = h;
    config->stride[0] = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    for (int i = 1; i < 3; ++i) {
        config->width[i] = w / 2;
        config->height[i] = (h + 1) / 2;
        config->stride[i] = gray ? w / 2 : GST_VIDEO_INFO_PLANE_STRIDE(&info, i);
    }
    return true;
}

}  // namespace norbgst
