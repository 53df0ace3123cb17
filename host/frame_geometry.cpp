#include "host/frame_geometry.h"

#include <algorithm>
#include <cmath>

#include "host/settings.h"

namespace norbhost {
namespace {

std::string SizeText(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Nearest multiple of m within [lo, hi] (hi itself rounded down), ties upwards.
int32_t NearestWidth(int32_t w, int32_t m) {
    const int32_t lo = (kMinWidth + m - 1) / m * m;
    const int32_t hi = NORB_MAX_WIDTH / m * m;
    int32_t below = w / m * m;
    int32_t above = below == w ? w : below + m;
    below = std::clamp(below, lo, hi);
    above = std::clamp(above, lo, hi);
    return (w - below < above - w) ? below : above;
}

int32_t PaddedWidth(int32_t w, int32_t m) { return std::max(kMinWidth, (w + m - 1) / m * m); }

std::string RectText(const NORB_Rect &r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height);
}

// The largest size of the frame's shape the library takes: both sides
// scaled by one factor, the width down to a multiple of m, the height even.
std::string LargestOfShape(int32_t w, int32_t h, int32_t m) {
    const double f = std::min(static_cast<double>(NORB_MAX_WIDTH) / w, static_cast<double>(NORB_MAX_HEIGHT) / h);
    const int32_t width = std::max(kMinWidth, static_cast<int32_t>(w * f) / m * m);
    int32_t height = static_cast<int32_t>(std::lround(static_cast<double>(width) * h / w / 2)) * 2;
    height = std::clamp(height, kMinHeight, NORB_MAX_HEIGHT / 2 * 2);
    return SizeText(width, height);
}

}  // namespace

InstanceConfig WorkGeometry::Config() const {
    InstanceConfig c;
    c.width[0] = c.stride[0] = width;
    c.height[0] = height;
    for (int i = 1; i < 3; ++i) {
        c.width[i] = c.stride[i] = chroma_width;
        c.height[i] = chroma_height;
    }
    return c;
}

bool IsWholeFrame(bool has_roi, const NORB_Rect &roi, int32_t width, int32_t height) {
    return !has_roi || (roi.x == 0 && roi.y == 0 && roi.width == width && roi.height == height);
}

bool PlanGeometry(const FunctionInfo &function, int32_t width, int32_t height, bool extend, bool whole_frame,
                  WorkGeometry *geometry, std::string *error) {
    const int32_t m = function.width_multiple;
    const int32_t near_h = std::clamp(height, kMinHeight, NORB_MAX_HEIGHT);
    const std::string nearest = SizeText(NearestWidth(width, m), near_h);
    const std::string size = SizeText(width, height);
    const std::string by = m > 4 ? std::string(function.name) + " needs" : "the library needs";

    if (width > NORB_MAX_WIDTH || height > NORB_MAX_HEIGHT) {
        // Of the frame's own shape, unless one side is also below the minimum.
        const bool shape = width >= kMinWidth && height >= kMinHeight;
        *error = "unsupported frame size " + size + ": larger than the library's maximum of " +
                 std::to_string(NORB_MAX_WIDTH) + " x " + std::to_string(NORB_MAX_HEIGHT) + "; the " +
                 (shape ? "largest accepted size of its shape is " + LargestOfShape(width, height, m)
                        : "nearest accepted size is " + nearest);
        return false;
    }
    if (height < kMinHeight) {
        *error = "unsupported frame size " + size + ": smaller than the library's minimum of 176 x 144; the " +
                 "nearest accepted size is " + nearest;
        return false;
    }
    int32_t work_width = width;
    if (width < kMinWidth || width % m != 0) {
        const int32_t padded = PaddedWidth(width, m);
        if (!extend) {
            const std::string limit = width < kMinWidth
                                          ? "narrower than the library's minimum of 176 x 144"
                                          : "the width is not a multiple of " + std::to_string(m) + ", which " + by;
            *error = "unsupported frame size " + size + ": " + limit + "; the nearest accepted size is " + nearest +
                     " (without --no-pad it is processed at " + SizeText(padded, height) + " and cropped back)";
            return false;
        }
        work_width = padded;
    }
    // A region the function rounds down would leave the last rows out.
    const int32_t rows = function.region_multiple;
    int32_t work_height = height;
    if (extend && whole_frame && rows > 1 && (height + rows - 1) / rows * rows <= NORB_MAX_HEIGHT)
        work_height = (height + rows - 1) / rows * rows;
    geometry->width = work_width;
    geometry->height = work_height;
    geometry->chroma_width = work_width / 2;
    geometry->chroma_height = (work_height + 1) / 2;
    return true;
}

std::string ExtensionNote(const FunctionInfo &function, int32_t width, int32_t height, const WorkGeometry &geometry) {
    if (geometry.width == width) return std::string();
    const std::string why = width < kMinWidth
                                ? "the library's minimum width is 176"
                                : (function.width_multiple > 4 ? std::string(function.name)
                                                               : std::string("the library")) +
                                      " needs a width that is a multiple of " + std::to_string(function.width_multiple);
    return SizeText(width, height) + " is processed at " + SizeText(geometry.width, geometry.height) +
           ", its last column repeated, and cropped back (" + why + ")";
}

bool PlanRegion(const FunctionInfo &function, bool has_roi, const NORB_Rect &roi, int32_t width, int32_t height,
                const WorkGeometry &geometry, NORB_Rect *region, std::vector<std::string> *notes, std::string *error) {
    const bool whole = IsWholeFrame(has_roi, roi, width, height);
    const NORB_Rect asked = whole ? NORB_Rect{0, 0, geometry.width, geometry.height} : roi;
    const std::string text = RectText(roi);
    if (!whole) {
        if (roi.x < 0 || roi.y < 0 || roi.width < 0 || roi.height < 0) {
            *error = "invalid option: --roi " + text + ": x, y, width and height must not be negative";
            return false;
        }
        if (int64_t{roi.x} + roi.width > width || int64_t{roi.y} + roi.height > height) {
            *error = "invalid option: --roi " + text + " reaches past the " + SizeText(width, height) + " frame";
            return false;
        }
        if (roi.width == 0 || roi.height == 0) {
            *error = "invalid option: --roi " + text + " is empty";
            return false;
        }
    }
    const int32_t m = function.region_multiple;
    *region = asked;
    if (m > 1) {
        *region = NORB_Rect{asked.x / m * m, asked.y / m * m, asked.width / m * m, asked.height / m * m};
        const std::string named = whole ? "the region " + RectText(asked) + " (the whole frame)" : "--roi " + text;
        if (region->width == 0 || region->height == 0) {
            *error = "invalid option: " + named + ": " + function.name + " rounds the region down to multiples of " +
                     std::to_string(m) + ", which leaves nothing of it";
            return false;
        }
        if (region->x != asked.x || region->y != asked.y || region->width != asked.width ||
            region->height != asked.height)
            notes->push_back(std::string(function.name) + " rounds " + named + " down to multiples of " +
                             std::to_string(m) + ": it enhances " + RectText(*region));
    }
    return true;
}

}  // namespace norbhost
