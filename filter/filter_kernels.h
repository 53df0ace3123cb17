// Internal forms of the shared image kernels and their record.
//
// The public entry points (filter.h) print their precondition lines and then
// call the record they are given. Every entry accepts any size and alignment;
// a vector entry runs the vector code on whole groups and the scalar code on
// the rest of each row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "xcpu.h"
#include "xcore/xcore.h"

// ---------------------------------------------------------------------------
// Sizes and constants of the guided filter (filter.h describes the buffers).
// Static, so that files built for a vector level carry their own copies.

// Integral-image pad for radius r: (r + 4) with its two low bits cleared.
static constexpr int32_t FilterPad(int32_t r) { return (r + 4) & ~3; }
// Row length of itg in elements: W + 2p.
static constexpr int32_t FilterItgRowLength(int32_t w, int32_t r) { return w + 2 * FilterPad(r); }
// Smallest itg the filter works in: (W + 2p)(H + 2p) + p elements.
static constexpr int64_t FilterItgMinElements(int32_t w, int32_t h, int32_t r) {
    return (static_cast<int64_t>(w) + 2 * FilterPad(r)) * (static_cast<int64_t>(h) + 2 * FilterPad(r)) + FilterPad(r);
}
// What the modules reserve for itg: (W + 2p + 1)(H + 2p + 1) elements, in
// 64 bits (the memory plan sizes configurations nobody has checked yet).
static constexpr int64_t FilterItgElements(int32_t w, int32_t h, int32_t r) {
    const int64_t p = (static_cast<int64_t>(r) + 4) & ~static_cast<int64_t>(3);
    return (w + 2 * p + 1) * (h + 2 * p + 1);
}
// Scratch area of guide_filter_fixed: 3*W*H + 15 bytes.
static constexpr int64_t FilterScratchBytes(int32_t w, int32_t h) { return 3 * static_cast<int64_t>(w) * h + 15; }
// The single-precision regularisation of the guided filter, fixed inside it
// (the modules' eps configuration does not reach it).
constexpr float kFilterEps = 0.01f;

// ---------------------------------------------------------------------------
// Arithmetic shared by every form (the scalar code uses it per pixel; the
// vector code reproduces it lane by lane).

// A 32-bit pattern read as two's complement, without implementation-defined
// conversions.
static inline int32_t FilterAsSigned(uint32_t v) {
    return v < 0x80000000u ? static_cast<int32_t>(v) : static_cast<int32_t>(v - 0x80000000u) - 0x7FFFFFFF - 1;
}
static constexpr int16_t FilterAsSigned16(uint32_t v) {
    v &= 0xFFFFu;
    return static_cast<int16_t>(v < 0x8000u ? static_cast<int32_t>(v) : static_cast<int32_t>(v) - 0x10000);
}

// Truncation toward zero as the processor's truncating conversion does it:
// a value outside the int32 range, and NaN, give INT32_MIN. In range it is
// the plain C++ truncation.
static inline int32_t FilterTruncF(float f) {
    if (f >= -2147483648.0f && f < 2147483648.0f) return static_cast<int32_t>(f);
    return INT32_MIN;
}
static constexpr int32_t FilterTruncD(double d) {
    if (d > -2147483649.0 && d < 2147483648.0) return static_cast<int32_t>(d);
    return INT32_MIN;
}
static inline int32_t FilterClamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The regularisation in squared 8-bit units, as the combination uses it: the
// low 16 bits of trunc(eps * 65536.0), read as a signed 16-bit value.
static constexpr int32_t FilterEpsToUnits(float eps) {
    return FilterAsSigned16(static_cast<uint32_t>(FilterTruncD(static_cast<double>(eps) * 65536.0)));
}
// kFilterEps in those units: 655.
constexpr int32_t kFilterEpsUnits = FilterEpsToUnits(kFilterEps);

// Blend weights: w = trunc(16.0 * scale) and 16 - w, each kept as the signed
// 8-bit value of its low byte (what the pairwise multiply-add takes).
struct BlendWeights {
    int32_t w_input;
    int32_t w_smooth;
};
static inline BlendWeights FilterBlendWeights(float scale) {
    const uint32_t w = static_cast<uint32_t>(FilterTruncD(16.0 * static_cast<double>(scale)));
    auto as_i8 = [](uint32_t v) {
        v &= 0xFFu;
        return v < 0x80u ? static_cast<int32_t>(v) : static_cast<int32_t>(v) - 0x100;
    };
    return BlendWeights{as_i8(w), as_i8(16u - w)};
}
// One blended pixel: the pair sum saturated to 16 bits, shifted right by 4
// rounding toward minus infinity, saturated to 0..255.
static inline uint8_t FilterBlendPixel(uint8_t in, uint8_t smooth, BlendWeights wt) {
    int32_t s = in * wt.w_input + smooth * wt.w_smooth;
    s = FilterClamp(s, -32768, 32767);
    const int32_t shifted = s >= 0 ? s / 16 : -((-s + 15) / 16);
    return static_cast<uint8_t>(FilterClamp(shifted, 0, 255));
}

// 16-bit values at any byte address (the squared mean may sit at an odd
// address inside the scratch area when W*H is odd).
static inline uint16_t FilterLoad16(const void *base, ptrdiff_t i) {
    uint16_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(base) + 2 * i, sizeof v);
    return v;
}
static inline void FilterStore16(void *base, ptrdiff_t i, uint16_t v) {
    std::memcpy(static_cast<uint8_t *>(base) + 2 * i, &v, sizeof v);
}

// ---------------------------------------------------------------------------
// The record: the passes of filter.h (IntegralImage, IntegralImageSquared,
// BoxMean, BoxMeanSquared, GuidedCombine), the whole filter, the blend, the
// saturation and the level lookup. Arguments follow filter.h; itg is handled
// as unsigned words (the sums wrap modulo 2^32), mean_ii as 16-bit values at
// any byte address.
struct FilterKernels {
    void (*integral)(uint32_t *itg, const uint8_t *input, int32_t w, int32_t h, int32_t p);
    void (*integral_squared)(uint32_t *itg, const uint8_t *input, int32_t w, int32_t h, int32_t p);
    void (*box_mean)(uint8_t *mean_i, const uint32_t *itg, const int32_t *coef, int32_t w, int32_t h, int32_t p,
                     int32_t r);
    void (*box_mean_squared)(void *mean_ii, const uint32_t *itg, const int32_t *coef, int32_t w, int32_t h, int32_t p,
                             int32_t r);
    // e: the regularisation units (FilterEpsToUnits).
    void (*combine)(const void *mean_ii, const uint8_t *mean_i, int32_t e, uint8_t *output, const uint8_t *input,
                    ptrdiff_t n);
    // The whole self-guided filter (integral and mean of the plane, integral
    // and mean of the squares, combination), with results identical to the
    // passes above in that order: itg ends holding the integral of squares.
    // The scratch area is the caller's 3*W*H + 15 bytes.
    void (*guide)(uint8_t *scratch, const uint8_t *input, uint8_t *output, const int32_t *coef, uint32_t *itg,
                  int32_t w, int32_t h, int32_t r);
    // Blend of `rows` rows of `cols` pixels at the rectangle's first pixel.
    void (*blend)(uint8_t *output, const uint8_t *input, const uint8_t *smooth, BlendWeights wt, ptrdiff_t step,
                  int32_t rows, int32_t cols);
    uint32_t (*saturation)(const XMat *u, const XMat *y, const XMat *v, float g, float fm, float fe);
    // dst row r = table[src row r] over the region (RegionLookup, filter.h).
    void (*lookup)(const XMat *src, uint8_t *dst, ptrdiff_t dst_step, const uint8_t table[256]);
};

// Fills every entry with its best form at or below `max` (xcpu.h). A form
// the processor lacks must not be asked for (SimdFormSupported).
void FilterInitKernels(FilterKernels *k, SimdForm max);

// ---------------------------------------------------------------------------
// Scalar forms, also used by the vector forms for row tails.

void FilterIntegralScalar(uint32_t *itg, const uint8_t *input, int32_t w, int32_t h, int32_t p);
void FilterIntegralSquaredScalar(uint32_t *itg, const uint8_t *input, int32_t w, int32_t h, int32_t p);
// Pads of an integral image whose data rows are written: right pad of data
// rows [y_begin, y_end); the bottom pad rows copying data row h - 1.
void FilterIntegralRightPad(uint32_t *itg, int32_t w, int32_t p, int32_t y_begin, int32_t y_end);
void FilterIntegralBottomPad(uint32_t *itg, int32_t w, int32_t h, int32_t p);
void FilterBoxMeanScalar(uint8_t *mean_i, const uint32_t *itg, const int32_t *coef, int32_t w, int32_t h, int32_t p,
                         int32_t r);
void FilterBoxMeanSquaredScalar(void *mean_ii, const uint32_t *itg, const int32_t *coef, int32_t w, int32_t h,
                                int32_t p, int32_t r);
// Columns [x_begin, x_end) of one output row of the box means. `below` and
// `above` point at data column 0 of the integral rows y + r and y - r - 1
// (pads included, so columns -p .. w + p - 1 are readable); `coef` and the
// output point at the row's first pixel (mean_ii: byte address of the row's
// first 16-bit value).
void FilterBoxMeanSpanScalar(uint8_t *mean_row, const uint32_t *below, const uint32_t *above, const int32_t *coef_row,
                             int32_t r, int32_t x_begin, int32_t x_end);
void FilterBoxMeanSquaredSpanScalar(void *mean_row, const uint32_t *below, const uint32_t *above,
                                    const int32_t *coef_row, int32_t r, int32_t x_begin, int32_t x_end);
// Columns [x_begin, x_end) of one row of the box mean of squares combined at
// once with the row's mean_i and input (no mean_ii stored).
void FilterMeanSquaredCombineSpanScalar(uint8_t *output_row, const uint8_t *mean_i_row, const uint8_t *input_row,
                                        const uint32_t *below, const uint32_t *above, const int32_t *coef_row,
                                        int32_t r, int32_t e, int32_t x_begin, int32_t x_end);
void FilterCombineScalar(const void *mean_ii, const uint8_t *mean_i, int32_t e, uint8_t *output, const uint8_t *input,
                         ptrdiff_t n);
// Pixels [begin, end) of the combination.
void FilterCombineRangeScalar(const void *mean_ii, const uint8_t *mean_i, int32_t e, uint8_t *output,
                              const uint8_t *input, ptrdiff_t begin, ptrdiff_t end);
void FilterGuideScalar(uint8_t *scratch, const uint8_t *input, uint8_t *output, const int32_t *coef, uint32_t *itg,
                       int32_t w, int32_t h, int32_t r);
void FilterBlendScalar(uint8_t *output, const uint8_t *input, const uint8_t *smooth, BlendWeights wt, ptrdiff_t step,
                       int32_t rows, int32_t cols);
// The scalar form: a table of every (luma, chroma) result, built per call
// when the region is large enough to pay for it, else sample by sample.
uint32_t FilterSaturationScalar(const XMat *u, const XMat *y, const XMat *v, float g, float fm, float fe);
// Samples [j_begin, j_end) of one chroma row pair (yrow: the luma row over
// it), with d = fm - fe.
void FilterSaturationSpanScalar(uint8_t *urow, uint8_t *vrow, const uint8_t *yrow, int32_t j_begin, int32_t j_end,
                                float g, float fe, float d);
// The gain of every luma distance t = 0..128 (t = l below 128, 256 - l from
// 128 on), each exactly as the scalar form computes it per sample.
constexpr int32_t kFilterSaturationDistances = 129;
void FilterSaturationGains(float g, float fm, float fe, float gains[kFilterSaturationDistances]);
// True when every gain k makes the single-precision fma(c - 128, k, 128) of
// the vector forms round exactly as the scalar form's double-precision
// expression does (saturation_avx2.cpp gives the reason): k zero, infinite,
// NaN or of magnitude at least 2^-21.
bool FilterSaturationGainsFitFma(const float gains[kFilterSaturationDistances]);

void FilterLookupScalar(const XMat *src, uint8_t *dst, ptrdiff_t dst_step, const uint8_t table[256]);

// Where guide_filter_fixed keeps its two means inside the scratch area.
struct FilterScratchLayout {
    uint8_t *mean_i;   // first 16-byte boundary at or above the scratch address
    uint8_t *mean_ii;  // W*H bytes further on (16-bit values)
};
FilterScratchLayout FilterScratchOf(void *scratch, int32_t w, int32_t h);

// ---------------------------------------------------------------------------
// Vector forms (files *_ssse3.cpp, *_avx2.cpp, *_avx512.cpp). Vector files use only the
// static helpers above, the internal-linkage row code of box_filter_rows.h
// and the scalar forms' out-of-line functions, so that no shared inline code
// is emitted with a higher instruction level.

void FilterIntegralSsse3(uint32_t *itg, const uint8_t *input, int32_t w, int32_t h, int32_t p);
void FilterIntegralSquaredSsse3(uint32_t *itg, const uint8_t *input, int32_t w, int32_t h, int32_t p);
void FilterBoxMeanSsse3(uint8_t *mean_i, const uint32_t *itg, const int32_t *coef, int32_t w, int32_t h, int32_t p,
                        int32_t r);
void FilterBoxMeanSquaredSsse3(void *mean_ii, const uint32_t *itg, const int32_t *coef, int32_t w, int32_t h, int32_t p,
                               int32_t r);
void FilterCombineSsse3(const void *mean_ii, const uint8_t *mean_i, int32_t e, uint8_t *output, const uint8_t *input,
                        ptrdiff_t n);
void FilterGuideSsse3(uint8_t *scratch, const uint8_t *input, uint8_t *output, const int32_t *coef, uint32_t *itg,
                      int32_t w, int32_t h, int32_t r);
void FilterBlendSsse3(uint8_t *output, const uint8_t *input, const uint8_t *smooth, BlendWeights wt, ptrdiff_t step,
                      int32_t rows, int32_t cols);

void FilterIntegralAvx2(uint32_t *itg, const uint8_t *input, int32_t w, int32_t h, int32_t p);
void FilterIntegralSquaredAvx2(uint32_t *itg, const uint8_t *input, int32_t w, int32_t h, int32_t p);
void FilterBoxMeanAvx2(uint8_t *mean_i, const uint32_t *itg, const int32_t *coef, int32_t w, int32_t h, int32_t p,
                       int32_t r);
void FilterBoxMeanSquaredAvx2(void *mean_ii, const uint32_t *itg, const int32_t *coef, int32_t w, int32_t h, int32_t p,
                              int32_t r);
void FilterCombineAvx2(const void *mean_ii, const uint8_t *mean_i, int32_t e, uint8_t *output, const uint8_t *input,
                       ptrdiff_t n);
void FilterGuideAvx2(uint8_t *scratch, const uint8_t *input, uint8_t *output, const int32_t *coef, uint32_t *itg,
                     int32_t w, int32_t h, int32_t r);
uint32_t FilterSaturationAvx2(const XMat *u, const XMat *y, const XMat *v, float g, float fm, float fe);
void FilterBlendAvx2(uint8_t *output, const uint8_t *input, const uint8_t *smooth, BlendWeights wt, ptrdiff_t step,
                     int32_t rows, int32_t cols);

// AVX-512 forms (files *_avx512.cpp).
void FilterGuideAvx512(uint8_t *scratch, const uint8_t *input, uint8_t *output, const int32_t *coef, uint32_t *itg,
                       int32_t w, int32_t h, int32_t r);
uint32_t FilterSaturationAvx512(const XMat *u, const XMat *y, const XMat *v, float g, float fm, float fe);

// AVX-512 VBMI forms (in files *_avx512.cpp, marked with the VBMI target).
void FilterLookupAvx512Vbmi(const XMat *src, uint8_t *dst, ptrdiff_t dst_step, const uint8_t table[256]);
