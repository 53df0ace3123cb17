// Per-pixel stages of the low-light pipeline: the histogram and its bright
// level, the transmission estimate and the luma recovery.
//
// No stage writes the frame before the recovery: the inversion is folded
// into the histogram (its counts are read at the inverted levels) and into a
// 256-entry estimate table, and the recovery inverts on the way in and out.
// Every form of an entry leaves the same bytes. The recovery has vector
// forms (SSSE3 and AVX-512, 16 pixels per step); the estimate is a table
// looked up over the plane by the shared level lookup (filter.h), its
// scalar form or its AVX-512 VBMI form.
#pragma once

#include <cstdint>

#include "xcpu.h"
#include "xapi.h"

// The levels of an 8-bit histogram.
constexpr int32_t kLowLightLevels = 256;
// Share of the region at or below the bright level.
constexpr float kLowLightBrightFraction = 0.99f;
// Limits of the filtered transmission in the recovery.
constexpr int32_t kLowLightTransMin = 25;
constexpr int32_t kLowLightTransMax = 230;

static inline int32_t LowLightClamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Transmission estimate of one (inverted) luma value v for the bright level
// a > 0: q = v*256 / a, t = trunc(256 - scale*q) in double, limited to 0..255.
static inline uint8_t LowLightEstimateOne(int32_t v, int32_t a, float scale) {
    const int32_t q = (v * 256) / a;
    const double t = 256.0 - static_cast<double>(scale) * q;
    // |t| stays below 2^17 for scale in (0, 1], far inside int32.
    return static_cast<uint8_t>(LowLightClamp(static_cast<int32_t>(t), 0, 255));
}

// Recovery of one (inverted) luma value v with filtered transmission f:
// t = f limited to 25..230, v' = a + (v - a)*256 / t, limited to 0..255.
static inline uint8_t LowLightRecoverOne(int32_t v, int32_t f, int32_t a) {
    const int32_t t = LowLightClamp(f, kLowLightTransMin, kLowLightTransMax);
    return static_cast<uint8_t>(LowLightClamp(a + ((v - a) * 256) / t, 0, 255));
}

// The own mode's chroma rebuild (low_light_own.cpp fills the record): each
// 2 x 2 block's R'G'B' (the block's luma sum times 4 less black, plus the
// channel offsets of its U and V, in 1/16 levels above black), each channel
// through the curve table, and U, V rebuilt from the curved channels.
constexpr int32_t kLowLightCurveSteps = 1024;
struct LowLightChromaCurve {
    const int32_t *chan;         // kLowLightCurveSteps + 1 curve values, 0..span16
    int32_t span16;              // white - black in 1/16 levels (at most 4080)
    int32_t to_step;             // 1/16 levels to curve steps, in 1/65536
    int32_t black16;             // black in 1/16 levels
    int32_t r_v, g_u, g_v, b_u;  // channel gains (XChannelGains, filter/colour.h)
    int32_t w_r, w_g, w_b;       // luma weights in 1/65536, summing to 65536
    int32_t to_u, to_v;          // B - Y and R - Y (1/16 levels) to samples, in 1/65536
    int32_t c_low, c_high;       // the chroma range
};

// Smallest level i at which h[0] + ... + h[i] reaches trunc(n * fraction)
// (the product in double, n read as unsigned). 0 for an empty histogram.
int32_t PercentileLevel(uint32_t n, const uint32_t h[kLowLightLevels], float fraction);

// The record of the stages. `plane` is the whole luma plane of plane_cols
// columns (its step) and plane->rows rows; `roi` the region inside it and
// `region` its header. No entry but `recover` writes the frame.
struct LowLightKernels {
    // Histogram of the region's luma as the inversion makes it (the luma
    // itself when invert is 0).
    void (*analyse)(const XMat *region, int32_t invert, uint32_t h[kLowLightLevels]);
    // Estimate of every pixel of the whole plane into trans (plane_cols x
    // rows, step plane_cols): each luma value as the inversion makes it, with
    // the region's bright level a > 0.
    void (*estimate)(const XMat *plane, int32_t plane_cols, int32_t invert, int32_t a, float scale, uint8_t *trans);
    // Rewrites the region from the filtered transmission (trans_f at the
    // region's first pixel, row step trans_step): each luma value as the
    // inversion makes it is recovered and inverted back.
    void (*recover)(XMat *region, const uint8_t *trans_f, int32_t trans_step, int32_t a, int32_t invert);
    // The own mode's chroma rebuild of n samples of a U and a V row, under
    // the luma rows y0 and y1 (2n samples each).
    void (*rebuild)(uint8_t *u, uint8_t *v, const uint8_t *y0, const uint8_t *y1, int32_t n,
                    const LowLightChromaCurve *c);
};

// Fills every entry with its best form at or below `max` (xcpu.h). A form
// the processor lacks must not be asked for (SimdFormSupported).
void LowLightInitKernels(LowLightKernels *k, SimdForm max);

// The scalar forms (low_light_scalar.cpp).
void LowLightAnalyseScalar(const XMat *region, int32_t invert, uint32_t h[kLowLightLevels]);
void LowLightEstimateScalar(const XMat *plane, int32_t plane_cols, int32_t invert, int32_t a, float scale,
                            uint8_t *trans);
void LowLightRecoverScalar(XMat *region, const uint8_t *trans_f, int32_t trans_step, int32_t a, int32_t invert);
// One row of n pixels of the recovery (the row tails of the vector form).
void LowLightRecoverRow(uint8_t *pix, const uint8_t *trans_f, int32_t n, int32_t a, int32_t invert);
// The AVX-512 VBMI estimate (low_light_scalar.cpp): the shared VBMI lookup.
void LowLightEstimateAvx512Vbmi(const XMat *plane, int32_t plane_cols, int32_t invert, int32_t a, float scale,
                                uint8_t *trans);
// The chroma rebuild: the scalar form and the AVX2 form (8 samples a step,
// the curve read by gathers).
void LowLightRebuildScalar(uint8_t *u, uint8_t *v, const uint8_t *y0, const uint8_t *y1, int32_t n,
                           const LowLightChromaCurve *c);
void LowLightRebuildAvx2(uint8_t *u, uint8_t *v, const uint8_t *y0, const uint8_t *y1, int32_t n,
                         const LowLightChromaCurve *c);
// The vector recoveries (low_light_ssse3.cpp, low_light_avx512.cpp).
void LowLightRecoverSsse3(XMat *region, const uint8_t *trans_f, int32_t trans_step, int32_t a, int32_t invert);
void LowLightRecoverAvx512(XMat *region, const uint8_t *trans_f, int32_t trans_step, int32_t a, int32_t invert);
