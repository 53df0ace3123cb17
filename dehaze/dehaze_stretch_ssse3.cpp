// SSSE3 remap of the contrast stretch, sixteen pixels per step in 16-bit
// lanes: t = v - low (saturated at 0), q = ((t << 8) * m) >> (16 + s),
// stretch = min(q, 255), with the largest shift s whose multiplier
// m = ceil(255 * 2^(8 + s) / delta) fits 16 bits. That is exact for most
// deltas but not all; the check over all levels finds the few where it is
// not, and those regions go to the table. Row tails go to the table.
#include <tmmintrin.h>

#include <cstddef>

#include "dehaze/dehaze_kernels.h"

namespace {

struct Magic {
    uint32_t m;
    int32_t s;
};

// The multiplier of shift s, or 0 when it does not fit 16 bits.
uint32_t MultiplierOf(int32_t delta, int32_t s) {
    const uint32_t num = 255u << (8 + s);
    const uint32_t m = (num + static_cast<uint32_t>(delta) - 1u) / static_cast<uint32_t>(delta);
    return m < 65536u ? m : 0u;
}

bool MatchesTable(int32_t low, Magic g, const uint8_t table[kDehazeLevels]) {
    for (int32_t v = 0; v < kDehazeLevels; ++v) {
        const uint32_t t = v > low ? static_cast<uint32_t>(v - low) : 0u;
        uint32_t q = (((t << 8) * g.m) >> 16) >> g.s;
        q = q < 255u ? q : 255u;
        if (q != table[v]) return false;
    }
    return true;
}

// 16-bit levels to their stretch, limited to 255 (q - max(q - 255, 0)).
inline __m128i Stretch(__m128i t16, __m128i m, __m128i s, __m128i top) {
    const __m128i q = _mm_srl_epi16(_mm_mulhi_epu16(_mm_slli_epi16(t16, 8), m), s);
    return _mm_sub_epi16(q, _mm_subs_epu16(q, top));
}

}  // namespace

void DehazeRemapSsse3(const XMat *region, int32_t low, int32_t delta, const uint8_t table[kDehazeLevels]) {
    Magic g{0, 0};
    for (int32_t s = 15; s >= 0; --s) {
        const uint32_t m = MultiplierOf(delta, s);
        if (m != 0) {
            g = Magic{m, s};
            break;
        }
    }
    if (g.m == 0 || !MatchesTable(low, g, table)) {
        DehazeRemapScalar(region, low, delta, table);
        return;
    }
    const int32_t rows = region->rows;
    const int32_t cols = region->cols;
    const ptrdiff_t step = region->step;
    uint8_t *const base = region->data.ptr;
    const __m128i zero = _mm_setzero_si128();
    const __m128i low8 = _mm_set1_epi8(static_cast<char>(low));
    const __m128i m = _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(g.m)));
    const __m128i s = _mm_cvtsi32_si128(g.s);
    const __m128i top = _mm_set1_epi16(255);
    for (int32_t row = 0; row < rows; ++row) {
        uint8_t *p = base + row * step;
        int32_t c = 0;
        for (; c + 16 <= cols; c += 16) {
            const __m128i t = _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + c)), low8);
            const __m128i lo = Stretch(_mm_unpacklo_epi8(t, zero), m, s, top);
            const __m128i hi = Stretch(_mm_unpackhi_epi8(t, zero), m, s, top);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p + c), _mm_packus_epi16(lo, hi));
        }
        for (; c < cols; ++c) p[c] = table[p[c]];
    }
}
