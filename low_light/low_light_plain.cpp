// Plain form of the low-light stages: each step over the region as the
// pipeline describes it, one pixel at a time. The reference of the tabulated
// form.
#include <cstddef>

#include "filter/filter.h"
#include "low_light/low_light_kernels.h"

namespace {
void PlainAnalyse(XMat *region, int32_t invert, uint32_t h[kLowLightLevels]) {
    if (invert) InvertRegion(region);
    RegionHistogram(region, h);
}

// Inside the region the frame already holds the inverted values (analyse);
// outside it they are inverted here, the frame left as it is.
void PlainEstimate(const XMat *plane, int32_t plane_cols, const XRect *roi, int32_t invert, int32_t a, float scale,
                   uint8_t *trans) {
    for (int32_t row = 0; row < plane->rows; ++row) {
        const uint8_t *in = xMatRow(plane, row);
        uint8_t *out = trans + static_cast<ptrdiff_t>(row) * plane_cols;
        const bool row_inside = row >= roi->y && row - roi->y < roi->height;
        for (int32_t col = 0; col < plane_cols; ++col) {
            const bool inside = row_inside && col >= roi->x && col - roi->x < roi->width;
            const int32_t v = (inside || !invert) ? in[col] : 255 - in[col];
            out[col] = LowLightEstimateOne(v, a, scale);
        }
    }
}

// RecoverLuma, then the inversion back.
void PlainRecover(XMat *region, const uint8_t *trans_f, int32_t trans_step, int32_t a, int32_t invert) {
    for (int32_t row = 0; row < region->rows; ++row) {
        uint8_t *pix = xMatRow(region, row);
        const uint8_t *f = trans_f + static_cast<ptrdiff_t>(row) * trans_step;
        for (int32_t col = 0; col < region->cols; ++col) pix[col] = LowLightRecoverOne(pix[col], f[col], a);
    }
    if (invert) InvertRegion(region);
}

void PlainRestore(XMat *region, int32_t invert) {
    if (invert) InvertRegion(region);
}
}  // namespace

void InvertRegion(XMat *region) {
    for (int32_t row = 0; row < region->rows; ++row) {
        uint8_t *pix = xMatRow(region, row);
        for (int32_t col = 0; col < region->cols; ++col) pix[col] = static_cast<uint8_t>(255 - pix[col]);
    }
}

int32_t PercentileLevel(uint32_t n, const uint32_t h[kLowLightLevels], float fraction) {
    const uint32_t thr = static_cast<uint32_t>(static_cast<double>(n) * static_cast<double>(fraction));
    uint32_t sum = 0;
    for (int32_t i = 0; i < kLowLightLevels; ++i) {
        sum += h[i];
        if (sum >= thr) return i;
    }
    // Only reached when the counts add up to less than n * fraction.
    return kLowLightLevels - 1;
}

const LowLightKernels kLowLightKernelsPlain = {SimdForm::kScalar, PlainAnalyse, PlainEstimate, PlainRecover,
                                               PlainRestore};
