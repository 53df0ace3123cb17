// Scalar forms of the low-light stages: the inversion folded into the
// histogram and into a per-frame estimate table, so that the frame is read
// twice and written once.
#include <cstddef>

#include "filter/colour.h"
#include "filter/filter.h"
#include "low_light/low_light_kernels.h"

namespace {
// The value the inversion makes of a luma value.
inline int32_t AsInverted(int32_t y, int32_t invert) { return invert ? 255 - y : y; }
}  // namespace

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

void LowLightAnalyseScalar(const XMat *region, int32_t invert, uint32_t h[kLowLightLevels]) {
    uint32_t counts[kLowLightLevels];
    RegionHistogram(region, counts);
    for (int32_t y = 0; y < kLowLightLevels; ++y) h[AsInverted(y, invert)] = counts[y];
}

namespace {
// The estimate as a table of luma values, looked up over the whole plane by
// `lookup` (a form of the shared level lookup).
using LookupFn = void (*)(const XMat *src, uint8_t *dst, ptrdiff_t dst_step, const uint8_t table[256]);
void EstimateThrough(LookupFn lookup, const XMat *plane, int32_t plane_cols, int32_t invert, int32_t a, float scale,
                     uint8_t *trans) {
    uint8_t table[kLowLightLevels];
    for (int32_t y = 0; y < kLowLightLevels; ++y) table[y] = LowLightEstimateOne(AsInverted(y, invert), a, scale);
    XMat whole = *plane;
    whole.cols = plane_cols;
    lookup(&whole, trans, plane_cols, table);
}
}  // namespace

// The AVX-512 VBMI form: the table through the VBMI lookup.
void LowLightEstimateAvx512Vbmi(const XMat *plane, int32_t plane_cols, int32_t invert, int32_t a, float scale,
                                uint8_t *trans) {
    EstimateThrough(FilterLookupAvx512Vbmi, plane, plane_cols, invert, a, scale, trans);
}

void LowLightEstimateScalar(const XMat *plane, int32_t plane_cols, int32_t invert, int32_t a, float scale,
                            uint8_t *trans) {
    EstimateThrough(FilterLookupScalar, plane, plane_cols, invert, a, scale, trans);
}

void LowLightRecoverRow(uint8_t *pix, const uint8_t *trans_f, int32_t n, int32_t a, int32_t invert) {
    for (int32_t col = 0; col < n; ++col) {
        const int32_t v = LowLightRecoverOne(AsInverted(pix[col], invert), trans_f[col], a);
        pix[col] = static_cast<uint8_t>(AsInverted(v, invert));
    }
}

void LowLightRecoverScalar(XMat *region, const uint8_t *trans_f, int32_t trans_step, int32_t a, int32_t invert) {
    for (int32_t row = 0; row < region->rows; ++row) {
        LowLightRecoverRow(xMatRow(region, row), trans_f + static_cast<ptrdiff_t>(row) * trans_step, region->cols, a,
                           invert);
    }
}

namespace {
// round(x / 2^16) for |x| < 2^23.
inline int32_t Round16(int32_t x) { return ((x + 32768 + (1 << 24)) >> 16) - (1 << 8); }
}  // namespace

void LowLightRebuildScalar(uint8_t *u, uint8_t *v, const uint8_t *y0, const uint8_t *y1, int32_t n,
                           const LowLightChromaCurve *c) {
    auto channel = [c](int32_t c16) { return c->chan[(LowLightClamp(c16, 0, c->span16) * c->to_step + 32768) >> 16]; };
    for (int32_t j = 0; j < n; ++j) {
        const int32_t base = (y0[2 * j] + y0[2 * j + 1] + y1[2 * j] + y1[2 * j + 1]) * 4 - c->black16;
        const int32_t su = u[j], sv = v[j];
        const int32_t r = channel(base + xChannelOffset(c->r_v, sv));
        const int32_t g = channel(base + xChannelOffset(c->g_u, su) + xChannelOffset(c->g_v, sv));
        const int32_t b = channel(base + xChannelOffset(c->b_u, su));
        const int32_t y = (c->w_r * r + c->w_g * g + c->w_b * b + 32768) >> 16;
        u[j] = static_cast<uint8_t>(LowLightClamp(128 + Round16((b - y) * c->to_u), c->c_low, c->c_high));
        v[j] = static_cast<uint8_t>(LowLightClamp(128 + Round16((r - y) * c->to_v), c->c_low, c->c_high));
    }
}
