// 16-byte vector forms of the denoise row kernels (SSSE3 and below).
//
// Temporal filter: four pixels at a time in 32-bit lanes. Each correction
// term's integer division is a single-precision division truncated toward
// zero: numerator (|n| <= 16320) and divisor (640..260740) are exact in
// single precision and the truncated quotient equals the integer quotient
// over every pair the term can meet (proved exhaustively by the stage
// tests). The blend is done in double precision, in the plain form's order.
#include "denoise/denoise_kernels.h"

#if defined(NORB_DENOISE_HAVE_VECTOR)
#include <emmintrin.h>
#include <tmmintrin.h>

namespace {
// Four bytes at p as four 32-bit integers.
inline __m128i Load4(const uint8_t *p) {
    int32_t v;
    __builtin_memcpy(&v, p, 4);
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero);
}

// trunc((32 * (2p - a - b)) / (4 (a - b)^2 + 640)) for four lanes.
inline __m128i Term(__m128i p2, __m128i a, __m128i b) {
    const __m128 num = _mm_cvtepi32_ps(_mm_slli_epi32(_mm_sub_epi32(_mm_sub_epi32(p2, a), b), 5));
    const __m128 diff = _mm_cvtepi32_ps(_mm_sub_epi32(a, b));
    const __m128 den = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(diff, diff), _mm_set1_ps(4.0f)), _mm_set1_ps(640.0f));
    return _mm_cvttps_epi32(_mm_div_ps(num, den));
}

void TemporalRowSsse3(const DenoiseTemporalRow *row) {
    const ptrdiff_t cs = row->cur_step, ns = row->next_step;
    const __m128d w = _mm_set1_pd(static_cast<double>(row->w));
    const __m128d beta = _mm_set1_pd(static_cast<double>(row->beta));
    int32_t j = row->x0;
    for (; j + 4 <= row->x1; j += 4) {
        const uint8_t *cur = row->cur + j;
        const uint8_t *next = row->next + j;
        const __m128i p = Load4(row->prior + j);
        const __m128i p2 = _mm_add_epi32(p, p);
        const __m128i c = Load4(cur);
        __m128i corr = Term(p2, c, Load4(next));
        corr = _mm_add_epi32(corr, Term(p2, Load4(cur - cs), Load4(next + ns)));
        corr = _mm_add_epi32(corr, Term(p2, Load4(cur + cs), Load4(next - ns)));
        corr = _mm_add_epi32(corr, Term(p2, Load4(cur + 1), Load4(next - 1)));
        corr = _mm_add_epi32(corr, Term(p2, Load4(cur - 1), Load4(next + 1)));
        // (w * p + beta * c) - corr in double, two lanes per half.
        const __m128d lo = _mm_sub_pd(
            _mm_add_pd(_mm_mul_pd(w, _mm_cvtepi32_pd(p)), _mm_mul_pd(beta, _mm_cvtepi32_pd(c))),
            _mm_cvtepi32_pd(corr));
        const __m128d hi = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(w, _mm_cvtepi32_pd(_mm_srli_si128(p, 8))),
                                                 _mm_mul_pd(beta, _mm_cvtepi32_pd(_mm_srli_si128(c, 8)))),
                                      _mm_cvtepi32_pd(_mm_srli_si128(corr, 8)));
        const __m128i v = _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
        // Limit to 0..255 (the packs saturate) and take cur where the mask
        // is exactly 255.
        const __m128i v8 = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
        int32_t m;
        __builtin_memcpy(&m, row->mask + j, 4);
        const __m128i moving = _mm_cmpeq_epi8(_mm_cvtsi32_si128(m), _mm_set1_epi8(static_cast<char>(-1)));
        int32_t c4;
        __builtin_memcpy(&c4, cur, 4);
        const __m128i out = _mm_or_si128(_mm_and_si128(moving, _mm_cvtsi32_si128(c4)), _mm_andnot_si128(moving, v8));
        const int32_t o = _mm_cvtsi128_si32(out);
        __builtin_memcpy(row->out + j, &o, 4);
    }
    if (j < row->x1) {
        DenoiseTemporalRow tail = *row;
        tail.x0 = j;
        DenoiseTemporalRowScalar(&tail);
    }
}
}  // namespace

const DenoiseKernels kDenoiseKernelsSsse3 = {
    SimdForm::kSsse3,          DenoiseNoiseRowScalar, DenoiseBlockSumsScalar, TemporalRowSsse3,
    DenoiseBilateralRowScalar, DenoiseNlmRowScalar,
};
#endif
