// AVX2 form of the chroma saturation: the plain form's double-precision
// expressions four lanes at a time, eight chroma samples per step (the gain
// from the luma distance, rounded to single precision; each chroma value
// scaled about 128, rounded to single, clamped and truncated). IEEE
// operations in the same order give the same bytes; the row tail goes to the
// plain form.
#include <immintrin.h>

#include "filter/filter_kernels.h"

namespace {

// (c - 128) * k + 128 for eight chroma samples, rounded to single precision,
// clamped to 0..255 (NaN to 0: the maximum returns its second operand then)
// and truncated, as eight int32 lanes.
inline __m256i Scale8(const uint8_t *c, __m256d k_lo, __m256d k_hi) {
    const __m256i c32 = _mm256_sub_epi32(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(c))), _mm256_set1_epi32(128));
    const __m256d mid = _mm256_set1_pd(128.0);
    const __m128 lo = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(c32)), k_lo), mid));
    const __m128 hi = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(c32, 1)), k_hi), mid));
    __m256 s = _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
    s = _mm256_min_ps(_mm256_max_ps(s, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
    return _mm256_cvttps_epi32(s);
}

inline void Store8(uint8_t *dst, __m256i v) {
    const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), _mm_packus_epi16(w, w));
}

}  // namespace

uint32_t FilterSaturationAvx2(const XMat *u, const XMat *y, const XMat *v, float g, float fm,
                              float fe) {
    const int32_t rows = u->rows;
    const int32_t cols = u->cols;
    if (rows <= 0 || cols <= 0) return XERROR_NONE;
    const float d = fm - fe;
    const __m256d g4 = _mm256_set1_pd(static_cast<double>(g));
    const __m256d fe4 = _mm256_set1_pd(static_cast<double>(fe));
    const __m256d d4 = _mm256_set1_pd(static_cast<double>(d));
    const __m256d step4 = _mm256_set1_pd(0.0078125);
    const __m128i even = _mm_set1_epi16(0x00FF);
    const __m128i full = _mm_set1_epi16(256);
    const ptrdiff_t u_step = u->step;
    const ptrdiff_t v_step = v->step;
    const ptrdiff_t y_step = y->step;
    uint8_t *const u_base = u->data.ptr;
    uint8_t *const v_base = v->data.ptr;
    const uint8_t *const y_base = y->data.ptr;
    for (int32_t i = 0; i < rows; ++i) {
        uint8_t *urow = u_base + i * u_step;
        uint8_t *vrow = v_base + i * v_step;
        const uint8_t *yrow = y_base + 2 * i * y_step;
        int32_t j = 0;
        // Eight samples read sixteen luma bytes, all inside the region's 2M
        // columns.
        for (; j + 8 <= cols; j += 8) {
            const __m128i l = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(yrow + 2 * j)), even);
            // t = l below 128, 256 - l from 128 on: the smaller of the two.
            const __m256i t = _mm256_cvtepu16_epi32(_mm_min_epi16(l, _mm_sub_epi16(full, l)));
            auto gain = [&](__m128i t4) {
                const __m256d k = _mm256_mul_pd(
                    g4, _mm256_add_pd(fe4, _mm256_mul_pd(_mm256_mul_pd(d4, _mm256_cvtepi32_pd(t4)), step4)));
                return _mm256_cvtps_pd(_mm256_cvtpd_ps(k));  // rounded to single
            };
            const __m256d k_lo = gain(_mm256_castsi256_si128(t));
            const __m256d k_hi = gain(_mm256_extracti128_si256(t, 1));
            Store8(urow + j, Scale8(urow + j, k_lo, k_hi));
            Store8(vrow + j, Scale8(vrow + j, k_lo, k_hi));
        }
        if (j < cols) FilterSaturationSpanScalar(urow, vrow, yrow, j, cols, g, fe, d);
    }
    return XERROR_NONE;
}
