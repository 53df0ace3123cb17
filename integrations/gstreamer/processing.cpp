// The instance and the processing of one buffer.
//
// The element opens the instance for the frame PlanFrame gives, asks upstream
// for 16-byte-aligned memory in the allocation query, and processes a buffer
// in place when its planes (taken from its video meta when it has one) are
// what the instance expects. Any other buffer, and every buffer of a size the
// library cannot take whole, goes through the aligned work frame shared with
// the tool (extended by repeating the last column and row) and is copied back.
#include <cstdlib>
#include <mutex>
#include <string>

#include "integrations/gstreamer/element.h"
#include "host/library_log.h"
#include "host/stream_facts.h"

namespace norbgst {
namespace {

// The library's log, shared by every element of the process: NORB_LOG_FILE
// when the application set it, otherwise a temporary file removed at exit, so
// that no norb.log appears in the application's working directory. Set up
// when the first element opens an instance, not when the plugin is scanned.
const norbhost::LibraryLog &ProcessLog() {
    static norbhost::LibraryLog log;  // its destructor removes a temporary file at exit
    static std::once_flag once;
    std::call_once(once, [] {
        const char *path = std::getenv("NORB_LOG_FILE");
        std::string error;
        if (!log.Setup(path != nullptr ? path : "", &error)) GST_WARNING("library log: %s", error.c_str());
    });
    return log;
}

bool Aligned(const void *p) { return reinterpret_cast<uintptr_t>(p) % norbhost::kPlaneAlignment == 0; }

bool SameConfig(const InstanceConfig &a, const InstanceConfig &b) {
    for (int i = 0; i < 3; ++i)
        if (a.stride[i] != b.stride[i] || a.width[i] != b.width[i] || a.height[i] != b.height[i]) return false;
    return true;
}

void PostUnfit(GstNorbEnhance *self, const Settings &s, const std::string &error, const char *when) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("norb %s: %s", s.function->name, error.c_str()), ("%s", when));
}

// The functions that take luma-only frames natively (HDR) get them as such;
// the others get neutral chroma from the work frame.
bool LumaOnlyCall(const Stream &st, const ProcessParam &p) {
    return norbhost::ColorSpaceFor(*norbhost::FunctionOfType(p.type), st.Gray()) == NORB_COLOR_SPACE_Y;
}

// The mapped frame itself, when its planes are what the instance expects.
bool DirectBuffer(const Stream &st, const ProcessParam &p, GstVideoFrame *frame, FrameBuffer *fb) {
    if (st.extended || (st.Gray() && !LumaOnlyCall(st, p))) return false;
    const int planes = st.Gray() ? 1 : 3;
    for (int i = 0; i < planes; ++i) {
        if (GST_VIDEO_FRAME_PLANE_STRIDE(frame, i) != st.config().stride[i] ||
            !Aligned(GST_VIDEO_FRAME_PLANE_DATA(frame, i)))
            return false;
    }
    *fb = WorkBuffer(st, p);
    for (int i = 0; i < 3; ++i)
        fb->ptr[i] = i < planes ? static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(frame, i)) : nullptr;
    return true;
}

uint64_t FrameDuration(const GstVideoInfo &info) {
    if (GST_VIDEO_INFO_FPS_N(&info) <= 0 || GST_VIDEO_INFO_FPS_D(&info) <= 0) return GST_CLOCK_TIME_NONE;
    return gst_util_uint64_scale_int(GST_SECOND, GST_VIDEO_INFO_FPS_D(&info), GST_VIDEO_INFO_FPS_N(&info));
}

}  // namespace

void Stream::DropHeld() {
    for (GstBuffer *buffer : held) gst_buffer_unref(buffer);
    held.clear();
    aligner.reset();
}

void Stream::Close() {
    DropHeld();
    if (hd != nullptr) NORB_Release(&hd);
    hd = nullptr;
    have_info = false;
}

// ---------------------------------------------------------------------------
// Errors: the library's code in words and its failed condition from the log.

void PostRefusal(GstNorbEnhance *self, int32_t type, const std::string &what, uint32_t code) {
    const norbhost::LibraryLog &log = ProcessLog();
    const norbhost::FunctionInfo *f = norbhost::FunctionOfType(type);
    const std::string debug = norbhost::DescribeRefusal(what, code, log);
    GST_ELEMENT_ERROR(self, LIBRARY, FAILED,
                      ("norb %s refused %s: %s (%s)", f != nullptr ? f->name : "", what.c_str(),
                       norbhost::ErrorCodeText(code).c_str(), norbhost::ErrorCodeName(code).c_str()),
                      ("%s", debug.c_str()));
}

// ---------------------------------------------------------------------------
// The instance.

bool OpenInstance(GstNorbEnhance *self, const Settings &s, const InstanceConfig &config, bool extended) {
    Stream &st = *self->stream;
    if (st.work.data() == nullptr || !SameConfig(config, st.config())) st.work.Allocate(config);
    st.extended = extended;
    ProcessLog();
    GST_DEBUG_OBJECT(self, "opening an instance for %dx%d (stream %dx%d), strides %d %d %d", config.width[0],
                     config.height[0], st.Width(), st.Height(), config.stride[0], config.stride[1], config.stride[2]);
    // A live instance is released first by NORB_Init itself.
    const uint32_t code = NORB_Init(&st.hd, &config);
    st.fresh = code == XERROR_NONE;
    if (code == XERROR_NONE) return true;
    st.hd = nullptr;
    PostRefusal(self, s.function->type,
                "to open an instance for " + std::to_string(config.width[0]) + "x" + std::to_string(config.height[0]),
                code);
    return false;
}

bool ConfigureStream(GstNorbEnhance *self, const GstVideoInfo &info) {
    Stream &st = *self->stream;
    const Settings s = Snapshot(self);
    self->frame_duration->store(FrameDuration(info));
    InstanceConfig config = {};
    bool extended = false;
    std::string error;
    const bool fits = PlanFrame(s, info, &config, &extended, &error);
    const bool same = fits && st.have_info && st.hd != nullptr &&
                      GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_INFO_FORMAT(&st.info) &&
                      SameConfig(config, st.config());
    st.info = info;
    if (same) return true;
    st.Close();  // the sink event pushed the held frames already; nothing of the old geometry stays
    st.info = info;
    if (!fits) {
        PostUnfit(self, s, error, "refused when the caps were set");
        return false;
    }
    st.have_info = true;
    return OpenInstance(self, s, config, extended);
}

bool InstanceFits(const Stream &st, const Settings &s) {
    InstanceConfig config = {};
    bool extended = false;
    std::string error;
    return st.hd != nullptr && PlanFrame(s, st.info, &config, &extended, &error) && SameConfig(config, st.config());
}

bool Prepare(GstNorbEnhance *self, const Settings &s) {
    Stream &st = *self->stream;
    InstanceConfig config = {};
    bool extended = false;
    std::string error;
    if (!PlanFrame(s, st.info, &config, &extended, &error)) {
        PostUnfit(self, s, error, "the function or region changed after negotiation");
        return false;
    }
    if (st.hd != nullptr && SameConfig(config, st.config())) return true;
    return OpenInstance(self, s, config, extended);
}

ProcessParam MakeParam(const Stream &st, const Settings &s) {
    ProcessParam p = {};
    p.type = s.function->type;
    if (WholeFrame(s, st.Width(), st.Height())) {
        p.roi = {0, 0, st.config().width[0], st.config().height[0]};  // the work frame, extended or not
    } else {
        p.roi.x = s.roi_x;
        p.roi.y = s.roi_y;
        p.roi.width = s.roi_width != 0 ? s.roi_width : st.Width() - s.roi_x;
        p.roi.height = s.roi_height != 0 ? s.roi_height : st.Height() - s.roi_y;
    }
    const int32_t option = s.function->option_name() != nullptr ? s.Option() : 0;
    p.video_mode = norbhost::VideoModeFor(p.type, s.temporal, option, st.config().width[0], st.config().height[0]);
    p.strength = s.HasStrength() ? s.Strength() : 0;
    // An own mode hears the caps' range and matrix; documented values stay as they are.
    norbhost::StreamFacts facts;
    facts.full_range = st.info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    facts.bt709 = st.info.colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT709;
    p.option = norbhost::OptionWithFacts(s.function->option_name() != nullptr ? s.Option() : 0, facts);
    return p;
}

FrameBuffer WorkBuffer(const Stream &st, const ProcessParam &p) {
    return st.work.Buffer(LumaOnlyCall(st, p) ? NORB_COLOR_SPACE_Y : NORB_COLOR_SPACE_YUV420P);
}

// ---------------------------------------------------------------------------
// Buffers and the work frame.

namespace {

// A mapped frame whose planes (as its video meta places them) lie inside the
// memory mapped for them, each row of each plane its full stride long; the
// plane that does not, in *error, otherwise.
bool PlanesInsideMapping(const GstVideoFrame *frame, std::string *error) {
    for (guint i = 0; i < GST_VIDEO_FRAME_N_PLANES(frame); ++i) {
        const GstMapInfo &map = frame->map[frame->meta != nullptr ? i : 0];
        const auto *data = static_cast<const guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(frame, i));
        const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, i);
        const gint width = GST_VIDEO_FRAME_COMP_WIDTH(frame, i) * GST_VIDEO_FRAME_COMP_PSTRIDE(frame, i);
        const gint rows = GST_VIDEO_FRAME_COMP_HEIGHT(frame, i);
        const std::string plane = "norbenhance: plane " + std::to_string(i) + " of the buffer's video meta ";
        if (stride < width) {
            *error = plane + "has rows of " + std::to_string(width) + " bytes and a stride of " +
                     std::to_string(stride) + "; the stride must hold a row";
            return false;
        }
        const gsize start = static_cast<gsize>(data - map.data);
        const gsize need = static_cast<gsize>(stride) * static_cast<gsize>(rows);
        if (start > map.size || need > map.size - start) {
            *error = plane + "(" + std::to_string(rows) + " rows of stride " + std::to_string(stride) + " from byte " +
                     std::to_string(start) + ") runs past the end of its " + std::to_string(map.size) + "-byte memory";
            return false;
        }
    }
    return true;
}

}  // namespace

bool MapFrame(GstNorbEnhance *self, GstBuffer *buffer, GstMapFlags flags, GstVideoFrame *frame) {
    const Stream &st = *self->stream;
    if (gst_video_frame_map(frame, &st.info, buffer, flags)) {
        std::string error;
        if (PlanesInsideMapping(frame, &error)) return true;
        gst_video_frame_unmap(frame);
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("%s", error.c_str()), (nullptr));
        return false;
    }
    const gsize size = gst_buffer_get_size(buffer);
    const gsize expected = GST_VIDEO_INFO_SIZE(&st.info);
    const char *format = gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&st.info));
    if (gst_buffer_get_video_meta(buffer) == nullptr && size < expected) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                          ("norbenhance: a buffer of %" G_GSIZE_FORMAT " bytes is smaller than a %dx%d %s frame of "
                           "its caps (%" G_GSIZE_FORMAT " bytes)",
                           size, st.Width(), st.Height(), format, expected),
                          (nullptr));
    } else {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                          ("norbenhance: a buffer of %" G_GSIZE_FORMAT " bytes does not hold the %dx%d %s frame its "
                           "video meta describes",
                           size, st.Width(), st.Height(), format),
                          (nullptr));
    }
    return false;
}

// Mapped frame -> work frame (neutral chroma for luma-only streams).
void Load(Stream &st, const GstVideoFrame *frame) {
    for (int i = 0; i < 3; ++i) {
        if (st.Gray() && i > 0) {
            st.work.Fill(i, 128);
            continue;
        }
        st.work.Load(i, static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(frame, i)),
                     GST_VIDEO_FRAME_PLANE_STRIDE(frame, i), GST_VIDEO_FRAME_COMP_WIDTH(frame, i),
                     GST_VIDEO_FRAME_COMP_HEIGHT(frame, i));
    }
}

// A frame in work-frame layout -> mapped frame (its own pixels only).
void Store(const Stream &st, const uint8_t *block, GstVideoFrame *frame) {
    const int planes = st.Gray() ? 1 : 3;
    for (int i = 0; i < planes; ++i)
        st.work.Store(block, i, static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(frame, i)),
                      GST_VIDEO_FRAME_PLANE_STRIDE(frame, i), GST_VIDEO_FRAME_COMP_WIDTH(frame, i),
                      GST_VIDEO_FRAME_COMP_HEIGHT(frame, i));
}

// Every buffer outside temporal denoise, in place.
GstFlowReturn TransformIp(GstBaseTransform *trans, GstBuffer *buffer) {
    GstNorbEnhance *self = Self(trans);
    Stream &st = *self->stream;
    const Settings s = Snapshot(self);
    if (st.hd == nullptr) return GST_FLOW_NOT_NEGOTIATED;
    if (!Prepare(self, s)) return GST_FLOW_ERROR;
    GstVideoFrame frame;
    if (!MapFrame(self, buffer, static_cast<GstMapFlags>(GST_MAP_READWRITE | GST_VIDEO_FRAME_MAP_FLAG_NO_REF), &frame))
        return GST_FLOW_ERROR;
    const ProcessParam p = MakeParam(st, s);
    FrameBuffer fb;
    const bool direct = DirectBuffer(st, p, &frame, &fb);
    if (!direct) {
        Load(st, &frame);
        fb = WorkBuffer(st, p);
    }
    const uint32_t code = NORB_Process(st.hd, &p, &fb);
    if (code != XERROR_NONE) {
        gst_video_frame_unmap(&frame);
        PostRefusal(self, p.type, "frame " + std::to_string(st.frames), code);
        return GST_FLOW_ERROR;
    }
    ++st.frames;
    st.fresh = false;
    if (!direct) Store(st, st.work.data(), &frame);
    gst_video_frame_unmap(&frame);
    return GST_FLOW_OK;
}

// Upstream should give 16-byte-aligned planes; the rest of the answer is
// downstream's, since buffers pass through in place.
// Downstream may not answer (fakesink, filesink); the element answers all the same.
gboolean ProposeAllocation(GstBaseTransform *trans, GstQuery *decide_query, GstQuery *query) {
    ParentClass()->propose_allocation(trans, decide_query, query);
    constexpr gsize kAlignMask = norbhost::kPlaneAlignment - 1;
    const guint n = gst_query_get_n_allocation_params(query);
    if (n == 0) {
        GstAllocationParams params;
        gst_allocation_params_init(&params);
        params.align = kAlignMask;
        gst_query_add_allocation_param(query, nullptr, &params);
    }
    for (guint i = 0; i < n; ++i) {
        GstAllocator *allocator = nullptr;
        GstAllocationParams params;
        gst_query_parse_nth_allocation_param(query, i, &allocator, &params);
        params.align |= kAlignMask;
        gst_query_set_nth_allocation_param(query, i, allocator, &params);
        if (allocator != nullptr) gst_object_unref(allocator);
    }
    return TRUE;
}

}  // namespace norbgst
