// Low-light frame pipeline: the inverted luma region is treated as a hazy
// image, its haze removed with a transmission estimate smoothed by the
// guided filter, and the chroma strengthened.
#include <cstdint>
#include <cstring>

#include "filter/filter.h"
#include "low_light/low_light_api.h"
#include "low_light/low_light_kernels.h"

namespace {
// Chroma gains of the saturation step: overall, at mid-grey, at black/white.
constexpr float kSatuGain = 1.0f;
constexpr float kSatuMid = 5.0f;
constexpr float kSatuEdge = 2.0f;

// The filter's window-count map and zeroed integral buffer, on the run that
// makes frame_count 1.
void PrepareFilter(LowLightHandle *handle) {
    const int32_t s = handle->config.stride[0];
    const int32_t h = handle->config.height[0];
    const int32_t r = handle->config.r;
    std::memset(handle->itg, 0, static_cast<size_t>(4 * FilterItgElements(s, h, r)));
    BoxCountMap(r, handle->coef, s, h);
}
}  // namespace

uint32_t LowLightProcess(LowLightHandle *handle, LowLightParam *param) {
    XMem *mem = param->dynamic_mem;
    const int32_t s = handle->config.stride[0];
    const int32_t h = handle->config.height[0];
    const int32_t invert = handle->config.invert;
    const XRect roi = param->roi;

    XMat *trans = xMatCarve(mem, h, s);
    XMat *trans_f = xMatCarve(mem, h, s);
    XMat region{};
    xSubMat(param->img_y, roi.x, roi.y, roi.width, roi.height, &region);

    xCountFrame(&handle->frame_count);
    if (handle->frame_count == 1) PrepareFilter(handle);

    const LowLightKernels &kernels = *param->kernels;
    uint32_t hist[kLowLightLevels];
    kernels.analyse(&region, invert, hist);
    const uint32_t n = static_cast<uint32_t>(roi.width) * static_cast<uint32_t>(roi.height);
    const int32_t bright_level = PercentileLevel(n, hist, kLowLightBrightFraction);

    if (bright_level > 0) {
        // The estimate covers the whole plane, so that the filter, which reads
        // all of it, sees the region's surroundings as the region's own model
        // would see them rather than stale scratch memory.
        kernels.estimate(param->img_y, s, invert, bright_level, param->scale, trans->data.ptr);
        guide_filter_fixed(param->filter_kernels, mem->ptr, trans->data.ptr, trans_f->data.ptr, handle->coef,
                           handle->itg, s, h, handle->config.r);
        const uint8_t *f = trans_f->data.ptr + static_cast<ptrdiff_t>(roi.y) * s + roi.x;
        kernels.recover(&region, f, s, bright_level, invert);
    }
    // A bright level of 0 (an empty or one-pixel region, or 99 % of it at 0
    // after the inversion) leaves nothing to divide by. The recovery maps
    // every pixel equal to the bright level onto itself, so the region's
    // luma stays as it is.

    XMat region_u{}, region_v{};
    xSubMat(param->img_u, roi.x / 2, roi.y / 2, roi.width / 2, roi.height / 2, &region_u);
    xSubMat(param->img_v, roi.x / 2, roi.y / 2, roi.width / 2, roi.height / 2, &region_v);
    const uint32_t ret = SaturationEnhacne(param->filter_kernels, &region_u, &region, &region_v, kSatuGain, kSatuMid,
                                           kSatuEdge);

    xMatGiveBack(mem, trans_f);
    xMatGiveBack(mem, trans);
    return ret;
}
