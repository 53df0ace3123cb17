// AVX2 remap of the contrast stretch, sixteen pixels per step:
//   t = v - low (saturated at 0), q = (t * m) >> 16 with m = ceil(255 * 2^16 / delta),
//   stretch = min(q, 255).
// For t <= 255 the product stays below 2^32 and q = floor(255 * t / delta)
// exactly: m exceeds 255 * 2^16 / delta by less than 1, so t * m / 2^16 exceeds
// 255 * t / delta by less than 255 / 2^16 < 1 / delta, too little to reach the
// next integer. The check over all levels confirms it before the region is
// touched. Row tails go to the table.
#include <immintrin.h>

#include <cstddef>

#include "dehaze/dehaze_kernels.h"

namespace {

inline uint32_t Multiplier(int32_t delta) {
    return (255u * 65536u + static_cast<uint32_t>(delta) - 1u) / static_cast<uint32_t>(delta);
}

bool MatchesTable(int32_t low, uint32_t m, const uint8_t table[kDehazeLevels]) {
    for (int32_t v = 0; v < kDehazeLevels; ++v) {
        const uint32_t t = v > low ? static_cast<uint32_t>(v - low) : 0u;
        uint32_t q = (t * m) >> 16;
        q = q < 255u ? q : 255u;
        if (q != table[v]) return false;
    }
    return true;
}

// Eight levels (as int32 lanes) to their stretch.
inline __m256i Stretch8(__m256i t, __m256i m) { return _mm256_srli_epi32(_mm256_mullo_epi32(t, m), 16); }

}  // namespace

void DehazeRemapAvx2(const XMat *region, int32_t low, int32_t delta, const uint8_t table[kDehazeLevels]) {
    const uint32_t mul = Multiplier(delta);
    if (!MatchesTable(low, mul, table)) {
        DehazeRemapScalar(region, low, delta, table);
        return;
    }
    const int32_t rows = region->rows;
    const int32_t cols = region->cols;
    const ptrdiff_t step = region->step;
    uint8_t *const base = region->data.ptr;
    const __m128i low8 = _mm_set1_epi8(static_cast<char>(low));
    const __m256i m = _mm256_set1_epi32(static_cast<int32_t>(mul));
    const __m256i top = _mm256_set1_epi16(255);
    for (int32_t row = 0; row < rows; ++row) {
        uint8_t *p = base + row * step;
        int32_t c = 0;
        for (; c + 16 <= cols; c += 16) {
            const __m128i t = _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + c)), low8);
            const __m256i lo = Stretch8(_mm256_cvtepu8_epi32(t), m);
            const __m256i hi = Stretch8(_mm256_cvtepu8_epi32(_mm_srli_si128(t, 8)), m);
            // Pixels 0..3, 8..11 | 4..7, 12..15 as 16-bit values, limited to 255,
            // then back in order.
            const __m256i q = _mm256_permute4x64_epi64(_mm256_min_epu16(_mm256_packus_epi32(lo, hi), top), 0xD8);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p + c),
                             _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1)));
        }
        for (; c < cols; ++c) p[c] = table[p[c]];
    }
}
