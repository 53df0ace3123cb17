// AVX2 form of the chroma saturation, eight chroma samples per step. Same
// bytes as the scalar form, which computes per sample
//   k  = float(g * (fe + d * t * 0.0078125))      (double, rounded to single)
//   c' = float((c - 128) * k + 128)               (double, rounded to single)
// then clamps c' to 0..255 and truncates.
//
// The gain depends only on the luma distance t (0..128): the scalar form's
// gains of all 129 distances are computed once per call and looked up per
// sample. With fused multiply-add, c' is one single-precision
// fma(c - 128, k, 128): that rounds the exact value of (c - 128) * k + 128
// once to single precision, which is what the scalar form gives whenever its
// double-precision product and sum are exact. The product always is (an
// integer of at most 8 bits times a 24-bit significand). The sum is exact
// unless k is so small that the product's lowest bit lies more than 53 bits
// below the sum's highest: for 2^-21 <= |k| < 2^51 the sum needs at most 52
// bits; for larger k with c != 128 both forms clamp to the same end; k = 0,
// infinite or NaN give the same special values.
//
// Gains below 2^-21 take the scalar form's double-precision expressions,
// four lanes at a time (the AVX2 form requires fused multiply-add, xcpu.h).
// Row tails go to the scalar form.
#include <immintrin.h>

#include "filter/filter_kernels.h"

namespace {

// Luma distances of eight chroma samples (the even bytes of sixteen luma
// bytes, all inside the region's 2M columns) as int32 lanes.
inline __m256i Distances8(const uint8_t *yrow) {
    const __m128i l = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(yrow)), _mm_set1_epi16(0x00FF));
    // t = l below 128, 256 - l from 128 on: the smaller of the two.
    return _mm256_cvtepu16_epi32(_mm_min_epi16(l, _mm_sub_epi16(_mm_set1_epi16(256), l)));
}

inline __m256i LoadChroma8(const uint8_t *c) {
    return _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(c))),
                            _mm256_set1_epi32(128));
}

// Clamps to 0..255 (NaN to 0: the maximum returns its second operand then),
// truncates and stores eight bytes.
inline void Store8(uint8_t *dst, __m256 s) {
    s = _mm256_min_ps(_mm256_max_ps(s, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
    const __m256i v = _mm256_cvttps_epi32(s);
    const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), _mm_packus_epi16(w, w));
}

// (c - 128) * k + 128 in double precision (exact operations in the scalar
// form's order), rounded to single.
inline __m256 ScaleDouble8(const uint8_t *c, __m256 k) {
    const __m256i c32 = LoadChroma8(c);
    const __m256d mid = _mm256_set1_pd(128.0);
    const __m256d k_lo = _mm256_cvtps_pd(_mm256_castps256_ps128(k));
    const __m256d k_hi = _mm256_cvtps_pd(_mm256_extractf128_ps(k, 1));
    const __m128 lo = _mm256_cvtpd_ps(
        _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(c32)), k_lo), mid));
    const __m128 hi = _mm256_cvtpd_ps(
        _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(c32, 1)), k_hi), mid));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

struct Region {
    int32_t rows, cols;
    ptrdiff_t u_step, v_step, y_step;
    uint8_t *u_base, *v_base;
    const uint8_t *y_base;
};

void SaturateFma(const Region &g, const float *gains, float gf, float fe, float d) {
    const __m256 mid = _mm256_set1_ps(128.0f);
    for (int32_t i = 0; i < g.rows; ++i) {
        uint8_t *urow = g.u_base + i * g.u_step;
        uint8_t *vrow = g.v_base + i * g.v_step;
        const uint8_t *yrow = g.y_base + 2 * i * g.y_step;
        int32_t j = 0;
        for (; j + 8 <= g.cols; j += 8) {
            const __m256 k = _mm256_i32gather_ps(gains, Distances8(yrow + 2 * j), 4);
            Store8(urow + j, _mm256_fmadd_ps(_mm256_cvtepi32_ps(LoadChroma8(urow + j)), k, mid));
            Store8(vrow + j, _mm256_fmadd_ps(_mm256_cvtepi32_ps(LoadChroma8(vrow + j)), k, mid));
        }
        if (j < g.cols) FilterSaturationSpanScalar(urow, vrow, yrow, j, g.cols, gf, fe, d);
    }
}

void SaturateDouble(const Region &g, const float *gains, float gf, float fe, float d) {
    for (int32_t i = 0; i < g.rows; ++i) {
        uint8_t *urow = g.u_base + i * g.u_step;
        uint8_t *vrow = g.v_base + i * g.v_step;
        const uint8_t *yrow = g.y_base + 2 * i * g.y_step;
        int32_t j = 0;
        for (; j + 8 <= g.cols; j += 8) {
            const __m256 k = _mm256_i32gather_ps(gains, Distances8(yrow + 2 * j), 4);
            Store8(urow + j, ScaleDouble8(urow + j, k));
            Store8(vrow + j, ScaleDouble8(vrow + j, k));
        }
        if (j < g.cols) FilterSaturationSpanScalar(urow, vrow, yrow, j, g.cols, gf, fe, d);
    }
}

// The headers' fields in locals (the byte stores may alias them) and the
// gains of the region's call; false for an empty region.
bool Prepare(const XMat *u, const XMat *y, const XMat *v, float g, float fm, float fe, Region *region,
             float gains[kFilterSaturationDistances]) {
    *region = Region{u->rows, u->cols, u->step, v->step, y->step, u->data.ptr, v->data.ptr, y->data.ptr};
    if (region->rows <= 0 || region->cols <= 0) return false;
    FilterSaturationGains(g, fm, fe, gains);
    return true;
}

}  // namespace

uint32_t FilterSaturationAvx2(const XMat *u, const XMat *y, const XMat *v, float g, float fm, float fe) {
    Region region;
    float gains[kFilterSaturationDistances];
    if (!Prepare(u, y, v, g, fm, fe, &region, gains)) return XERROR_NONE;
    if (FilterSaturationGainsFitFma(gains)) {
        SaturateFma(region, gains, g, fe, fm - fe);
    } else {
        SaturateDouble(region, gains, g, fe, fm - fe);
    }
    return XERROR_NONE;
}
