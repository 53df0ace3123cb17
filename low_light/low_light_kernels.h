// Per-pixel stages of the low-light pipeline: the inversion, the histogram
// and its bright level, the transmission estimate and the luma recovery.
//
// Two forms give the same bytes. The plain form follows the pipeline step by
// step: it inverts the region in place, counts it, estimates and recovers it
// pixel by pixel with one integer division each, and inverts it back. The
// vector form never writes the frame before the recovery: the inversion is
// folded into the histogram and into a 256-entry estimate table, and the
// recovery (16 pixels per step) inverts on the way in and out. The plain form
// runs when the plain kernels are forced (NORB_SIMD=scalar); every other form
// uses the vector one, which needs nothing beyond SSSE3.
#pragma once

#include <cstdint>

#include "filter/simd_form.h"
#include "xapi.h"

// The levels of an 8-bit histogram.
constexpr int32_t kLowLightLevels = 256;
// Share of the region at or below the bright level.
constexpr float kLowLightBrightFraction = 0.99f;
// Limits of the filtered transmission in the recovery.
constexpr int32_t kLowLightTransMin = 25;
constexpr int32_t kLowLightTransMax = 230;

inline int32_t LowLightClamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Transmission estimate of one (inverted) luma value v for the bright level
// a > 0: q = v*256 / a, t = trunc(256 - scale*q) in double, limited to 0..255.
inline uint8_t LowLightEstimateOne(int32_t v, int32_t a, float scale) {
    const int32_t q = (v * 256) / a;
    const double t = 256.0 - static_cast<double>(scale) * q;
    // |t| stays below 2^17 for scale in (0, 1], far inside int32.
    return static_cast<uint8_t>(LowLightClamp(static_cast<int32_t>(t), 0, 255));
}

// Recovery of one (inverted) luma value v with filtered transmission f:
// t = f limited to 25..230, v' = a + (v - a)*256 / t, limited to 0..255.
inline uint8_t LowLightRecoverOne(int32_t v, int32_t f, int32_t a) {
    const int32_t t = LowLightClamp(f, kLowLightTransMin, kLowLightTransMax);
    return static_cast<uint8_t>(LowLightClamp(a + ((v - a) * 256) / t, 0, 255));
}

// The plain stages, on region headers of the luma plane.
// Every pixel v becomes 255 - v.
void InvertRegion(XMat *region);
// Smallest level i at which h[0] + ... + h[i] reaches trunc(n * fraction)
// (the product in double, n read as unsigned). 0 for an empty histogram.
int32_t PercentileLevel(uint32_t n, const uint32_t h[kLowLightLevels], float fraction);

// One form of the stages. `plane` is the whole luma plane of plane_cols
// columns (its step) and plane->rows rows; `roi` the region inside it and
// `region` its header. Forms must be used as one sequence:
// analyse, then either estimate + recover (bright level a > 0) or restore.
struct LowLightKernels {
    SimdForm form;
    // Histogram of the region's luma as the inversion makes it (the luma
    // itself when invert is 0).
    void (*analyse)(XMat *region, int32_t invert, uint32_t h[kLowLightLevels]);
    // Estimate of every pixel of the whole plane into trans (plane_cols x
    // rows, step plane_cols): each luma value as the inversion makes it, with
    // the region's bright level a. Pixels outside the region stay unchanged
    // in the frame.
    void (*estimate)(const XMat *plane, int32_t plane_cols, const XRect *roi, int32_t invert, int32_t a,
                     float scale, uint8_t *trans);
    // Rewrites the region from the filtered transmission (trans_f at the
    // region's first pixel, row step trans_step) and leaves it inverted back.
    void (*recover)(XMat *region, const uint8_t *trans_f, int32_t trans_step, int32_t a, int32_t invert);
    // Leaves the region as it was before analyse (no estimate was made).
    void (*restore)(XMat *region, int32_t invert);
};

extern const LowLightKernels kLowLightKernelsPlain;
extern const LowLightKernels kLowLightKernelsSsse3;

// Pieces of the vector form. One row of n pixels of the frame as it was
// before the pipeline, recovered one at a time and left inverted back (the
// row tails of the vector recovery, and small regions).
void LowLightRecoverRow(uint8_t *pix, const uint8_t *trans_f, int32_t n, int32_t a, int32_t invert);
// The recovery of the vector form (low_light_ssse3.cpp).
void LowLightRecoverSsse3(XMat *region, const uint8_t *trans_f, int32_t trans_step, int32_t a, int32_t invert);

// The form the kernels of `form` use (the plain one for SimdForm::kScalar).
const LowLightKernels &LowLightKernelsOf(SimdForm form);
// The form of SimdActiveForm().
const LowLightKernels &LowLightActiveKernels();
