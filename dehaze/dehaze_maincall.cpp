// Dehaze pipeline: detail boost of the luma against the guided filter, the
// contrast stretch of the luma region and the chroma strengthening.
#include <cstring>

#include "dehaze/dehaze_api.h"
#include "dehaze/dehaze_kernels.h"
#include "filter/filter.h"

namespace {
constexpr const char *kXFile = "dehaze/dehaze_maincall.cpp";

// Chroma gain at mid-grey and at black/white luma, before scale_satu.
constexpr float kSatuMid = 5.0f;
constexpr float kSatuEnds = 2.0f;
// Share of the region's pixels clipped at the bottom of the histogram (the
// top clips twice as many).
constexpr float kStretchClip = 0.01f;

}  // namespace

uint32_t LinearStrenth(const DehazeKernels *k, const XMat *region) {
    const int32_t rows = region->rows;
    const int32_t cols = region->cols;
    uint32_t hist[256];
    RegionHistogram(region, hist);

    // 1 % of the pixels, rounded down, with the constant's single-precision
    // value: 6400 pixels give 63.
    const int64_t thr = static_cast<int64_t>(static_cast<double>(cols) * static_cast<double>(kStretchClip) *
                                             static_cast<double>(rows));
    int32_t low = 0;
    int64_t sum = 0;
    for (int32_t i = 0; i < 256; ++i) {
        sum += hist[i];
        if (sum >= thr) {
            low = i;
            break;
        }
    }
    int32_t high = 0;
    sum = 0;
    for (int32_t j = 255; j >= 0; --j) {
        sum += hist[j];
        if (sum >= 2 * thr) {
            high = j;
            break;
        }
    }
    // At least 97 % of the pixels lie between low and high, so high >= low.
    const uint8_t delta = static_cast<uint8_t>(high - low);
    if (delta == 0) {
        X_DETAIL("delta <= 0");
        return XERROR_NONE;
    }
    uint8_t table[kDehazeLevels];
    DehazeStretchTable(low, delta, table);
    k->remap(region, low, delta, table);
    return XERROR_NONE;
}

void DehazeStretchTable(int32_t low, int32_t delta, uint8_t table[kDehazeLevels]) {
    for (int32_t v = 0; v < kDehazeLevels; ++v) {
        const int32_t mapped = (v - low) * 255 / delta;
        table[v] = static_cast<uint8_t>(mapped < 0 ? 0 : (mapped > 255 ? 255 : mapped));
    }
}

// Replaces every pixel of the region by its table entry.
void DehazeRemapScalar(const XMat *region, int32_t, int32_t, const uint8_t table[kDehazeLevels]) {
    FilterLookupScalar(region, region->data.ptr, region->step, table);
}

// The AVX-512 VBMI form: the table itself, through the VBMI lookup.
void DehazeRemapAvx512Vbmi(const XMat *region, int32_t, int32_t, const uint8_t table[kDehazeLevels]) {
    FilterLookupAvx512Vbmi(region, region->data.ptr, region->step, table);
}

uint32_t DehazeProcess(DehazeHandle *handle, DehazeParam *param) {
    const int32_t s = handle->config.stride[0];
    const int32_t h_plane = handle->config.height[0];
    const int32_t r = handle->config.r;
    XMem *dynamic_mem = param->dynamic_mem;
    XMat *gf = xMatCarve(dynamic_mem, h_plane, s);

    // Only the first run matters to the filter buffers; the count stops at
    // its largest value instead of wrapping back to 1.
    xCountFrame(&handle->frame_count);
    // The own mode lays the same buffers out for its own plane: prepare
    // them again after it.
    if (handle->frame_count == 1 || handle->own.filter_w != 0) {
        handle->own.filter_w = 0;
        handle->own.filter_h = 0;
        std::memset(handle->itg, 0, static_cast<size_t>(Dehaze_ItgElements(handle->config)) * sizeof(int32_t));
        BoxCountMap(r, handle->coef, s, h_plane);
    }

    const int32_t x = param->roi.x, y = param->roi.y;
    const int32_t w = param->roi.width, h = param->roi.height;
    if (w == 0 || h == 0) {
        // A region narrower or lower than 16 pixels rounds to nothing: the
        // frame stays as it is.
        xMatGiveBack(dynamic_mem, gf);
        X_PROGRESS("dehaze returned success");
        return XERROR_NONE;
    }

    XMat *img_y = param->img_y;
    // The scratch area follows the work image in the dynamic block; the
    // filter aligns it itself.
    guide_filter_fixed(param->filter_kernels, dynamic_mem->ptr, img_y->data.ptr, gf->data.ptr, handle->coef,
                       handle->itg, s, h_plane, r);
    X_PROGRESS("complete guide_filter_fixed");

    ScaledBlend(param->filter_kernels, img_y->data.ptr, img_y->data.ptr, gf->data.ptr, param->scale, s, h_plane, x, y,
                x + w, y + h);
    X_PROGRESS("complete enhancement");

    XMat luma;
    xSubMat(img_y, x, y, w, h, &luma);
    uint32_t ret = LinearStrenth(param->kernels, &luma);
    if (ret != XERROR_NONE) {
        xMatGiveBack(dynamic_mem, gf);
        return ret;
    }

    XMat u, v;
    xSubMat(param->img_u, x / 2, y / 2, w / 2, h / 2, &u);
    xSubMat(param->img_v, x / 2, y / 2, w / 2, h / 2, &v);
    ret = SaturationEnhacne(param->filter_kernels, &u, &luma, &v, param->scale_satu, kSatuMid, kSatuEnds);
    if (ret != XERROR_NONE) {
        xMatGiveBack(dynamic_mem, gf);
        return ret;
    }
    X_PROGRESS("complete SaturationEnhacne");

    xMatGiveBack(dynamic_mem, gf);
    X_PROGRESS("dehaze returned success");
    return XERROR_NONE;
}
