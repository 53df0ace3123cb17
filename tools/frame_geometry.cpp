/*
 * Turns a stream's frame size into the plane sizes given to the library, or into a refusal that
 * names the nearest accepted size. PlanGeometry writes the geometry only on success and pads
 * nothing but the width; ExtendRowsForWholeFrame may then raise the height, and Config copies the
 * outcome into an instance configuration.
 */
#include "tools/frame_geometry.h"

#include <algorithm>

#include "tools/cli_options.h"

namespace norbtool {
namespace {

std::string SizeText(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Nearest multiple of m within [lo, hi] (hi itself rounded down), ties upwards.
int32_t NearestWidth(int32_t w, int32_t m) {
    // Both bounds are multiples of m, so clamping keeps the result one. With m = 16, lo is 176,
    // and w = 200 lies 8 from both 192 and 208; the tie goes to 208.
    const int32_t lo = (kMinWidth + m - 1) / m * m;
    const int32_t hi = NORB_MAX_WIDTH / m * m;
    int32_t below = w / m * m;
    int32_t above = below == w ? w : below + m;
    below = std::clamp(below, lo, hi);
    above = std::clamp(above, lo, hi);
    return (w - below < above - w) ? below : above;
}

// With m = 16, a width of 250 becomes 256, while 100 rounds to 112 and is then raised to 176.
int32_t PaddedWidth(int32_t w, int32_t m) { return std::max(kMinWidth, (w + m - 1) / m * m); }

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

bool PlanGeometry(const FunctionInfo &function, int32_t width, int32_t height, bool pad, WorkGeometry *geometry,
                  std::string *error) {
    const int32_t m = function.width_multiple;
    const int32_t near_h = std::clamp(height, kMinHeight, NORB_MAX_HEIGHT);
    const std::string nearest = SizeText(NearestWidth(width, m), near_h);
    const std::string size = SizeText(width, height);
    const std::string by = m > 4 ? std::string(function.name) + " needs" : "the library needs";

    // Padding only widens a frame, so a size over the maximum or too few rows is refused before
    // pad is considered.
    if (width > NORB_MAX_WIDTH || height > NORB_MAX_HEIGHT) {
        *error = "unsupported frame size " + size + ": larger than the library's maximum of 3648 x 2736; the " +
                 "nearest accepted size is " + nearest;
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
        if (!pad) {
            // When a width is both too narrow and off the multiple, the message names the
            // narrowness.
            const std::string limit = width < kMinWidth
                                          ? "narrower than the library's minimum of 176 x 144"
                                          : "the width is not a multiple of " + std::to_string(m) + ", which " + by;
            *error = "unsupported frame size " + size + ": " + limit + "; the nearest accepted size is " + nearest +
                     " (or use --pad to process it at " + SizeText(padded, height) + " and crop back)";
            return false;
        }
        work_width = padded;
    }
    geometry->width = work_width;
    geometry->height = height;
    geometry->chroma_width = work_width / 2;
    // Rounding up keeps chroma for the last row of an odd height: 145 luma rows give 73.
    geometry->chroma_height = (height + 1) / 2;
    return true;
}

void ExtendRowsForWholeFrame(const FunctionInfo &function, WorkGeometry *geometry) {
    if (function.type != NORB_FUNC_TYPE_DEHAZE) return;
    static_assert(NORB_MAX_HEIGHT % 16 == 0, "an extended height stays within the limit");
    // 1080 rows become 1088, with 544 chroma rows; a height already on a multiple of 16 stays.
    // Chroma must be worked out again, as PlanGeometry derived it from the old height.
    geometry->height = (geometry->height + 15) / 16 * 16;
    geometry->chroma_height = (geometry->height + 1) / 2;
}

}  // namespace norbtool
