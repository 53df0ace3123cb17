// AVX2 form of the detail blend: 32 pixels per step, otherwise the SSSE3
// form's arithmetic (unsigned-by-signed byte multiply-add saturating to 16
// bits, arithmetic shift by 4, unsigned saturating pack). Unaligned
// accesses; the row tail goes to the scalar form.
#include <immintrin.h>

#include "filter/filter_kernels.h"

void FilterBlendAvx2(uint8_t *output, const uint8_t *input, const uint8_t *smooth, BlendWeights wt, ptrdiff_t step,
                     int32_t rows, int32_t cols) {
    const int32_t pair = (wt.w_input & 0xFF) | ((wt.w_smooth & 0xFF) << 8);
    const __m256i weights = _mm256_set1_epi16(static_cast<int16_t>(pair < 0x8000 ? pair : pair - 0x10000));
    for (int32_t y = 0; y < rows; ++y) {
        const ptrdiff_t o = y * step;
        int32_t x = 0;
        for (; x + 32 <= cols; x += 32) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(input + o + x));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(smooth + o + x));
            // The in-lane unpacks and the in-lane pack undo each other's order.
            const __m256i lo = _mm256_srai_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), weights), 4);
            const __m256i hi = _mm256_srai_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), weights), 4);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(output + o + x), _mm256_packus_epi16(lo, hi));
        }
        if (x < cols) FilterBlendScalar(output + o + x, input + o + x, smooth + o + x, wt, step, 1, cols - x);
    }
}
