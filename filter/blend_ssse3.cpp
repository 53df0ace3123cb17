// SSSE3 form of the detail blend: 16 pixels per step, one unsigned-by-signed
// byte multiply-add per pixel pair (saturating to 16 bits like the scalar
// form), an arithmetic shift by 4 and an unsigned saturating pack. Unaligned
// accesses; the row tail goes to the scalar form.
#include <tmmintrin.h>

#include "filter/filter_kernels.h"

void FilterBlendSsse3(uint8_t *output, const uint8_t *input, const uint8_t *smooth, BlendWeights wt, ptrdiff_t step,
                      int32_t rows, int32_t cols) {
    const int32_t pair = (wt.w_input & 0xFF) | ((wt.w_smooth & 0xFF) << 8);
    const __m128i weights = _mm_set1_epi16(static_cast<int16_t>(pair < 0x8000 ? pair : pair - 0x10000));
    for (int32_t y = 0; y < rows; ++y) {
        const ptrdiff_t o = y * step;
        int32_t x = 0;
        for (; x + 16 <= cols; x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(input + o + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(smooth + o + x));
            const __m128i lo = _mm_srai_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), weights), 4);
            const __m128i hi = _mm_srai_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), weights), 4);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(output + o + x), _mm_packus_epi16(lo, hi));
        }
        if (x < cols) FilterBlendScalar(output + o + x, input + o + x, smooth + o + x, wt, step, 1, cols - x);
    }
}
