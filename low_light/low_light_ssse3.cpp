// Vector recovery of the low-light stages: 16 pixels per step, the frame
// read as it was before the pipeline (the inversion is an exclusive or with
// 0xFF on the way in and out).
//
// The division (v - A) * 256 / t is done in single precision: with
// |v - A| * 256 <= 65280 and t in 25..230 both operands are exact, the
// quotient is at most 2612, so half a unit in its last place (at most
// 2^-13) is smaller than the distance 1/t >= 1/230 from a fractional
// quotient to the next integer. The correctly rounded quotient therefore
// truncates to the integer quotient, as the scalar form's integer division
// does. The row tail goes to the per-pixel form.
#include <emmintrin.h>
#include <tmmintrin.h>

#include "low_light/low_light_kernels.h"

namespace {
// Quotients of four 32-bit lanes of |d| by four lanes of t, truncated.
inline __m128i Quotient4(__m128i abs_d, __m128i t, __m128 k256) {
    const __m128 num = _mm_mul_ps(_mm_cvtepi32_ps(abs_d), k256);
    return _mm_cvttps_epi32(_mm_div_ps(num, _mm_cvtepi32_ps(t)));
}

// Eight 16-bit lanes: a + trunc((v - a) * 256 / t), before the final limit.
inline __m128i Recover8(__m128i v, __m128i t, __m128i a16, __m128 k256) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i d = _mm_sub_epi16(v, a16);
    const __m128i neg = _mm_cmpgt_epi16(zero, d);
    const __m128i abs_d = _mm_abs_epi16(d);
    const __m128i q_lo = Quotient4(_mm_unpacklo_epi16(abs_d, zero), _mm_unpacklo_epi16(t, zero), k256);
    const __m128i q_hi = Quotient4(_mm_unpackhi_epi16(abs_d, zero), _mm_unpackhi_epi16(t, zero), k256);
    const __m128i q = _mm_packs_epi32(q_lo, q_hi);  // at most 2612: exact
    const __m128i signed_q = _mm_sub_epi16(_mm_xor_si128(q, neg), neg);
    return _mm_add_epi16(a16, signed_q);
}
}  // namespace

void LowLightRecoverSsse3(XMat *region, const uint8_t *trans_f, int32_t trans_step, int32_t a, int32_t invert) {
    const int32_t rows = region->rows;
    const int32_t cols = region->cols;
    if (rows <= 0 || cols <= 0) return;
    const __m128i flip = _mm_set1_epi8(static_cast<char>(invert ? 0xFF : 0));
    const __m128i t_min = _mm_set1_epi8(static_cast<char>(kLowLightTransMin));
    const __m128i t_max = _mm_set1_epi8(static_cast<char>(kLowLightTransMax));
    const __m128i a16 = _mm_set1_epi16(static_cast<int16_t>(a));
    const __m128 k256 = _mm_set1_ps(256.0f);
    const __m128i zero = _mm_setzero_si128();
    // The header's fields in locals; rows addressed here, not through the
    // shared inline helpers (this file is built for SSSE3).
    uint8_t *const base = region->data.ptr;
    const ptrdiff_t step = region->step;
    for (int32_t row = 0; row < rows; ++row) {
        uint8_t *pix = base + row * step;
        const uint8_t *f = trans_f + static_cast<ptrdiff_t>(row) * trans_step;
        int32_t col = 0;
        for (; col + 16 <= cols; col += 16) {
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pix + col));
            const __m128i tf = _mm_loadu_si128(reinterpret_cast<const __m128i *>(f + col));
            const __m128i v = _mm_xor_si128(y, flip);
            const __m128i t = _mm_min_epu8(_mm_max_epu8(tf, t_min), t_max);
            const __m128i lo = Recover8(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(t, zero), a16, k256);
            const __m128i hi = Recover8(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(t, zero), a16, k256);
            const __m128i out = _mm_xor_si128(_mm_packus_epi16(lo, hi), flip);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(pix + col), out);
        }
        if (col < cols) LowLightRecoverRow(pix + col, f + col, cols - col, a, invert);
    }
}
