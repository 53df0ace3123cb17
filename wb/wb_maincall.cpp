// White-balance algorithm: mean chroma of near-grey samples, then its removal
// from the region's chroma.
#include <cstddef>

#include "wb/wb_api.h"

#include "wb/wb_kernels.h"

namespace {
struct ChromaMean {
    int32_t y;
    int32_t u;
    int32_t v;
};

// Means over every U sample of the whole plane whose 2x2 luma block's
// top-left sample clearly exceeds the chroma's distance from neutral.
ChromaMean ChromaMeans(const WBKernels &k, const XMat *img_y, const XMat *img_u, const XMat *img_v) {
    WBSums sums{0, 0, 0, 0};
    for (int32_t r = 0; r < img_u->rows; ++r) {
        const uint8_t *row_y = xMatRow(img_y, 2 * r);
        const uint8_t *row_u = xMatRow(img_u, r);
        const uint8_t *row_v = xMatRow(img_v, r);
        k.chroma_sums_row(row_y, row_u, row_v, img_u->cols, &sums);
    }
    if (sums.count <= 0) return ChromaMean{0, 0, 0};
    return ChromaMean{sums.y / sums.count, sums.u / sums.count, sums.v / sums.count};
}

void SubtractMean(const WBKernels &k, XMat *region, int32_t mean) {
    for (int32_t r = 0; r < region->rows; ++r) {
        k.subtract_mean_row(xMatRow(region, r), region->cols, mean);
    }
}
}  // namespace

uint32_t WBProcess(WBParam *param) {
    const ChromaMean mean = ChromaMeans(*param->kernels, param->img_y, param->img_u, param->img_v);
    xMessage(4, "y = %d, u = %d, v = %d", mean.y, mean.u, mean.v);
    if (mean.y == 0 || (mean.u == 0 && mean.v == 0)) return XERROR_NONE;
    const XRect &roi = param->roi;
    XMat region_u{}, region_v{};
    xSubMat(param->img_u, roi.x >> 1, roi.y >> 1, roi.width >> 1, roi.height >> 1, &region_u);
    xSubMat(param->img_v, roi.x >> 1, roi.y >> 1, roi.width >> 1, roi.height >> 1, &region_v);
    SubtractMean(*param->kernels, &region_u, mean.u);
    SubtractMean(*param->kernels, &region_v, mean.v);
    return XERROR_NONE;
}
