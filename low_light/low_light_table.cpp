// Tabulated form of the low-light stages: the same bytes as the plain form,
// with the inversion folded into per-frame tables so that the frame is read
// twice and written once, and no pixel needs a division.
#include <cstddef>

#include "low_light/low_light_kernels.h"

namespace {
constexpr int32_t kTransLevels = kLowLightTransMax - kLowLightTransMin + 1;
// Regions smaller than this are recovered pixel by pixel: filling the
// recovery table costs about as much as this many divisions.
constexpr int64_t kRecoverTableMinPixels = 16384;

inline uint8_t *RowOf(const XMat *m, int32_t row) { return m->data.ptr + static_cast<ptrdiff_t>(row) * m->step; }

// The value the inversion makes of a luma value.
inline int32_t AsInverted(int32_t y, int32_t invert) { return invert ? 255 - y : y; }

void TableAnalyse(XMat *region, int32_t invert, uint32_t h[kLowLightLevels]) {
    // Four interleaved histograms keep repeated values from waiting on each
    // other's increments.
    uint32_t part[4][kLowLightLevels] = {};
    for (int32_t row = 0; row < region->rows; ++row) {
        const uint8_t *pix = RowOf(region, row);
        int32_t col = 0;
        for (; col + 4 <= region->cols; col += 4) {
            ++part[0][pix[col]];
            ++part[1][pix[col + 1]];
            ++part[2][pix[col + 2]];
            ++part[3][pix[col + 3]];
        }
        for (; col < region->cols; ++col) ++part[0][pix[col]];
    }
    for (int32_t y = 0; y < kLowLightLevels; ++y) {
        h[AsInverted(y, invert)] = part[0][y] + part[1][y] + part[2][y] + part[3][y];
    }
}

void TableEstimate(const XMat *plane, int32_t plane_cols, const XRect *, int32_t invert, int32_t a, float scale,
                   uint8_t *trans) {
    uint8_t table[kLowLightLevels];
    for (int32_t y = 0; y < kLowLightLevels; ++y) table[y] = LowLightEstimateOne(AsInverted(y, invert), a, scale);
    for (int32_t row = 0; row < plane->rows; ++row) {
        const uint8_t *in = RowOf(plane, row);
        uint8_t *out = trans + static_cast<ptrdiff_t>(row) * plane_cols;
        for (int32_t col = 0; col < plane_cols; ++col) out[col] = table[in[col]];
    }
}

// Fills result[t - 25][y] with the recovered, re-inverted luma of luma y at
// transmission t. The quotients d*256 / t for d = 0..255 are stepped
// exactly (quotient and remainder of 256 / t added per step); a negative
// difference takes the negated quotient, as the truncating division does.
void FillRecoverTable(uint8_t (*result)[kLowLightLevels], int32_t a, int32_t invert) {
    int32_t quotient[kLowLightLevels];
    for (int32_t t = kLowLightTransMin; t <= kLowLightTransMax; ++t) {
        const int32_t step_q = 256 / t;
        const int32_t step_r = 256 % t;
        int32_t q = 0, r = 0;
        for (int32_t d = 0; d < kLowLightLevels; ++d) {
            quotient[d] = q;
            q += step_q;
            r += step_r;
            if (r >= t) {
                r -= t;
                ++q;
            }
        }
        uint8_t *out = result[t - kLowLightTransMin];
        for (int32_t y = 0; y < kLowLightLevels; ++y) {
            const int32_t d = AsInverted(y, invert) - a;
            const int32_t v = a + (d >= 0 ? quotient[d] : -quotient[-d]);
            out[y] = static_cast<uint8_t>(AsInverted(LowLightClamp(v, 0, 255), invert));
        }
    }
}

void TableRecover(XMat *region, const uint8_t *trans_f, int32_t trans_step, int32_t a, int32_t invert) {
    if (region->rows <= 0 || region->cols <= 0) return;
    if (static_cast<int64_t>(region->rows) * region->cols < kRecoverTableMinPixels) {
        for (int32_t row = 0; row < region->rows; ++row) {
            uint8_t *pix = RowOf(region, row);
            const uint8_t *f = trans_f + static_cast<ptrdiff_t>(row) * trans_step;
            for (int32_t col = 0; col < region->cols; ++col) {
                const int32_t v = LowLightRecoverOne(AsInverted(pix[col], invert), f[col], a);
                pix[col] = static_cast<uint8_t>(AsInverted(v, invert));
            }
        }
        return;
    }
    uint8_t result[kTransLevels][kLowLightLevels];
    FillRecoverTable(result, a, invert);
    for (int32_t row = 0; row < region->rows; ++row) {
        uint8_t *pix = RowOf(region, row);
        const uint8_t *f = trans_f + static_cast<ptrdiff_t>(row) * trans_step;
        for (int32_t col = 0; col < region->cols; ++col) {
            const int32_t t = LowLightClamp(f[col], kLowLightTransMin, kLowLightTransMax);
            pix[col] = result[t - kLowLightTransMin][pix[col]];
        }
    }
}

// The frame was not touched before the recovery.
void TableRestore(XMat *, int32_t) {}
}  // namespace

const LowLightKernels kLowLightKernelsTable = {SimdForm::kSsse3, TableAnalyse, TableEstimate, TableRecover,
                                               TableRestore};

const LowLightKernels &LowLightKernelsOf(SimdForm form) {
    return form == SimdForm::kScalar ? kLowLightKernelsPlain : kLowLightKernelsTable;
}

const LowLightKernels &LowLightActiveKernels() { return LowLightKernelsOf(SimdActiveForm()); }
