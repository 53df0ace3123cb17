// 16-byte vector forms of the own denoise mode's kernels: block SADs by
// psadbw, two rows a register, and squared differences eight pixels a step.
#include <emmintrin.h>
#include <tmmintrin.h>

#include "denoise/denoise_kernels.h"

namespace {
inline __m128i TwoRows(const uint8_t *p, ptrdiff_t step) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + step)));
}
}  // namespace

uint32_t DenoiseSad8x8Ssse3(const uint8_t *a, ptrdiff_t a_step, const uint8_t *b, ptrdiff_t b_step) {
    __m128i sum = _mm_setzero_si128();
    for (int32_t r = 0; r < 8; r += 2)
        sum = _mm_add_epi64(sum, _mm_sad_epu8(TwoRows(a + r * a_step, a_step), TwoRows(b + r * b_step, b_step)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
}

void DenoiseOwnSqRowSsse3(uint16_t *out, const uint8_t *a, const uint8_t *b, int32_t n) {
    const __m128i zero = _mm_setzero_si128();
    int32_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + j)), zero);
        const __m128i y = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + j)), zero);
        const __m128i d = _mm_sub_epi16(x, y);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), _mm_mullo_epi16(d, d));
    }
    if (j < n) DenoiseOwnSqRowScalar(out + j, a + j, b + j, n - j);
}
