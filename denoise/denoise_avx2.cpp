// 32-byte vector forms of the denoise row kernels (AVX2). Same arithmetic as
// the 16-byte forms (denoise_ssse3.cpp), eight pixels at a time.
#include "denoise/denoise_kernels.h"

#if defined(NORB_DENOISE_HAVE_VECTOR)
#include <immintrin.h>

#include <climits>

#include "denoise/denoise_maincall.h"

namespace {
inline __m256i Load8(const uint8_t *p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
}

inline __m256i Term(__m256i p2, __m256i a, __m256i b) {
    const __m256 num = _mm256_cvtepi32_ps(_mm256_slli_epi32(_mm256_sub_epi32(_mm256_sub_epi32(p2, a), b), 5));
    const __m256 diff = _mm256_cvtepi32_ps(_mm256_sub_epi32(a, b));
    const __m256 den =
        _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(diff, diff), _mm256_set1_ps(4.0f)), _mm256_set1_ps(640.0f));
    return _mm256_cvttps_epi32(_mm256_div_ps(num, den));
}

inline __m128i Blend4(__m256d w, __m256d beta, __m128i p, __m128i c, __m128i corr) {
    const __m256d v = _mm256_sub_pd(
        _mm256_add_pd(_mm256_mul_pd(w, _mm256_cvtepi32_pd(p)), _mm256_mul_pd(beta, _mm256_cvtepi32_pd(c))),
        _mm256_cvtepi32_pd(corr));
    return _mm256_cvttpd_epi32(v);
}

void TemporalRowAvx2(const DenoiseTemporalRow *row) {
    const ptrdiff_t cs = row->cur_step, ns = row->next_step;
    const __m256d w = _mm256_set1_pd(static_cast<double>(row->w));
    const __m256d beta = _mm256_set1_pd(static_cast<double>(row->beta));
    int32_t j = row->x0;
    for (; j + 8 <= row->x1; j += 8) {
        const uint8_t *cur = row->cur + j;
        const uint8_t *next = row->next + j;
        const __m256i p = Load8(row->prior + j);
        const __m256i p2 = _mm256_add_epi32(p, p);
        const __m256i c = Load8(cur);
        __m256i corr = Term(p2, c, Load8(next));
        corr = _mm256_add_epi32(corr, Term(p2, Load8(cur - cs), Load8(next + ns)));
        corr = _mm256_add_epi32(corr, Term(p2, Load8(cur + cs), Load8(next - ns)));
        corr = _mm256_add_epi32(corr, Term(p2, Load8(cur + 1), Load8(next - 1)));
        corr = _mm256_add_epi32(corr, Term(p2, Load8(cur - 1), Load8(next + 1)));
        const __m128i lo = Blend4(w, beta, _mm256_castsi256_si128(p), _mm256_castsi256_si128(c),
                                  _mm256_castsi256_si128(corr));
        const __m128i hi = Blend4(w, beta, _mm256_extracti128_si256(p, 1), _mm256_extracti128_si256(c, 1),
                                  _mm256_extracti128_si256(corr, 1));
        // Limit to 0..255 and take cur where the mask is exactly 255.
        const __m128i v8 = _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128());
        const __m128i mask = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row->mask + j));
        const __m128i moving = _mm_cmpeq_epi8(mask, _mm_set1_epi8(static_cast<char>(-1)));
        const __m128i c8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cur));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(row->out + j), _mm_blendv_epi8(v8, c8, moving));
    }
    if (j < row->x1) {
        DenoiseTemporalRow tail = *row;
        tail.x0 = j;
        DenoiseTemporalRowScalar(&tail);
    }
}
// Bilateral filter, eight pixels at a time: the product of the spatial and
// the range weight of every tap and grey-level difference comes from one
// 32-bit table per tap (built once from the two 16-bit tables), so each tap
// is one gather. The sums are the plain form's unsigned 32-bit sums; the
// quotient is taken in double precision, exact for operands below 2^32.
struct BilateralWeights {
    uint32_t tap[25][256];
    BilateralWeights() {
        for (int32_t t = 0; t < 25; ++t)
            for (int32_t d = 0; d < 256; ++d)
                tap[t][d] = static_cast<uint32_t>(kBilateralSpace[t / 5][t % 5]) * kBilateralRange[d];
    }
};

const BilateralWeights &Weights() {
    static const BilateralWeights weights;
    return weights;
}

// Unsigned 32-bit lanes as doubles.
inline __m256d U32ToDouble(__m128i v) {
    const __m128i flipped = _mm_xor_si128(v, _mm_set1_epi32(INT32_MIN));
    return _mm256_add_pd(_mm256_cvtepi32_pd(flipped), _mm256_set1_pd(2147483648.0));
}

void BilateralRowAvx2(uint8_t *dst, const uint8_t *src, ptrdiff_t step, int32_t w) {
    const BilateralWeights &tab = Weights();
    int32_t j = 2;
    for (; j + 8 <= w - 2; j += 8) {
        const __m256i g = Load8(src + j);
        __m256i sum = _mm256_setzero_si256();
        __m256i wsum = _mm256_setzero_si256();
        for (int32_t dy = -2; dy <= 2; ++dy) {
            const uint8_t *row = src + dy * step + j;
            for (int32_t dx = -2; dx <= 2; ++dx) {
                const __m256i v = Load8(row + dx);
                const __m256i d = _mm256_abs_epi32(_mm256_sub_epi32(v, g));
                const __m256i wt = _mm256_i32gather_epi32(
                    reinterpret_cast<const int *>(tab.tap[(dy + 2) * 5 + dx + 2]), d, 4);
                sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(wt, v));
                wsum = _mm256_add_epi32(wsum, wt);
            }
        }
        const __m128i q_lo = _mm256_cvttpd_epi32(_mm256_div_pd(U32ToDouble(_mm256_castsi256_si128(sum)),
                                                                U32ToDouble(_mm256_castsi256_si128(wsum))));
        const __m128i q_hi = _mm256_cvttpd_epi32(_mm256_div_pd(U32ToDouble(_mm256_extracti128_si256(sum, 1)),
                                                                U32ToDouble(_mm256_extracti128_si256(wsum, 1))));
        // The mean of values up to 255 is at most 255; the packs limit it.
        const __m128i q8 = _mm_packus_epi16(_mm_packs_epi32(q_lo, q_hi), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + j), q8);
    }
    if (j < w - 2) DenoiseBilateralSpanScalar(dst, src, step, j, w - 2);
}
}  // namespace

const DenoiseKernels kDenoiseKernelsAvx2 = {
    SimdForm::kAvx2,  DenoiseNoiseRowScalar, DenoiseBlockSumsScalar, TemporalRowAvx2,
    BilateralRowAvx2, DenoiseNlmRowScalar,
};
#endif
