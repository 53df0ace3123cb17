// Vector form of the low-light stages, apart from the recovery itself
// (low_light_ssse3.cpp): the same bytes as the plain form, with the inversion
// folded into the histogram and a per-frame estimate table, so that the frame
// is read twice and written once.
#include <cstddef>
#include <cstring>

#include "filter/filter.h"
#include "low_light/low_light_kernels.h"

namespace {
// The value the inversion makes of a luma value.
inline int32_t AsInverted(int32_t y, int32_t invert) { return invert ? 255 - y : y; }

void TableAnalyse(XMat *region, int32_t invert, uint32_t h[kLowLightLevels]) {
    uint32_t counts[kLowLightLevels];
    RegionHistogram(region, counts);
    for (int32_t y = 0; y < kLowLightLevels; ++y) h[AsInverted(y, invert)] = counts[y];
}

void TableEstimate(const XMat *plane, int32_t plane_cols, const XRect *, int32_t invert, int32_t a, float scale,
                   uint8_t *trans) {
    uint8_t table[kLowLightLevels];
    for (int32_t y = 0; y < kLowLightLevels; ++y) table[y] = LowLightEstimateOne(AsInverted(y, invert), a, scale);
    const int32_t rows = plane->rows;
    for (int32_t row = 0; row < rows; ++row) {
        const uint8_t *in = xMatRow(plane, row);
        uint8_t *out = trans + static_cast<ptrdiff_t>(row) * plane_cols;
        // Eight pixels per step through one 8-byte load and store, so that
        // the byte lookups are not held up by byte stores.
        int32_t col = 0;
        for (; col + 8 <= plane_cols; col += 8) {
            uint64_t pix;
            std::memcpy(&pix, in + col, sizeof pix);
            uint64_t t = 0;
            for (int32_t k = 0; k < 8; ++k) t |= static_cast<uint64_t>(table[(pix >> (8 * k)) & 0xFF]) << (8 * k);
            std::memcpy(out + col, &t, sizeof t);
        }
        for (; col < plane_cols; ++col) out[col] = table[in[col]];
    }
}

// The frame was not touched before the recovery.
void TableRestore(XMat *, int32_t) {}
}  // namespace

void LowLightRecoverRow(uint8_t *pix, const uint8_t *trans_f, int32_t n, int32_t a, int32_t invert) {
    for (int32_t col = 0; col < n; ++col) {
        const int32_t v = LowLightRecoverOne(AsInverted(pix[col], invert), trans_f[col], a);
        pix[col] = static_cast<uint8_t>(AsInverted(v, invert));
    }
}

const LowLightKernels kLowLightKernelsSsse3 = {SimdForm::kSsse3, TableAnalyse, TableEstimate, LowLightRecoverSsse3,
                                               TableRestore};

const LowLightKernels &LowLightKernelsOf(SimdForm form) {
    return form == SimdForm::kScalar ? kLowLightKernelsPlain : kLowLightKernelsSsse3;
}

const LowLightKernels &LowLightActiveKernels() { return LowLightKernelsOf(SimdActiveForm()); }
