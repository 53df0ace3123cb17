// AVX2 forms of the dehaze own mode's rows of sites: eight sites a step in
// 32-bit lanes, the arithmetic of dehaze_own_rows.cpp lane by lane (every
// value is positive before its shifts there too); row tails go to the
// scalar forms.
#include <immintrin.h>

#include "dehaze/dehaze_kernels.h"

namespace {
inline __m256i Set(int32_t v) { return _mm256_set1_epi32(v); }

// (((s - 128) * gain + 2^25 + 2048) >> 12) - 2^13.
inline __m256i Offset(__m256i s, __m256i gain) {
    // The 2^25 leaves again as 2^13 after the shift, and the 2048 rounds to nearest. A gain of
    // 65536 makes one chroma level 16 sixteenths: s = 129 gives 8208 after the shift, less 8192 is
    // 16.
    const __m256i x = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(s, Set(128)), gain), Set((1 << 25) + 2048));
    return _mm256_sub_epi32(_mm256_srai_epi32(x, 12), Set(1 << 13));
}

inline __m256i Limit(__m256i x, __m256i lo, __m256i hi) { return _mm256_min_epi32(_mm256_max_epi32(x, lo), hi); }

inline __m256i Load8(const uint8_t *p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
}

// Eight 32-bit lanes of values 0..255 to bytes.
inline void Store8(uint8_t *dst, __m256i x) {
    // Packing the two 128-bit halves keeps the lanes in order, which one 256-bit pack would not.
    // The second pack doubles the eight bytes, and only the lower copy is stored.
    const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), _mm_packus_epi16(w, w));
}

// Sixteen 32-bit lanes (two registers) of values 0..255 to bytes.
inline void Store16(uint8_t *dst, __m256i lo, __m256i hi) {
    // The pack works within each 128-bit half and leaves lo 0-3, hi 0-3, lo 4-7, hi 4-7; 0xD8
    // swaps the two middle quarters back into row order.
    const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst),
                     _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)));
}

inline int32_t SumLanes(__m256i x) {
    // Folds eight lanes to four, two and one: 0x4E swaps the 64-bit halves, 0xB1 the neighbours.
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}

// The three channels of eight sites, in 1/16 levels above black.
struct Channels {
    __m256i r, g, b;
};
inline Channels ChannelsOf(__m256i base, __m256i su, __m256i sv, const DehazeSiteColour *c) {
    // Green adds two offsets, each rounded on its own as in the scalar form; one shared rounding
    // could make a row's tail disagree with its body.
    return Channels{_mm256_add_epi32(base, Offset(sv, Set(c->r_v))),
                    _mm256_add_epi32(_mm256_add_epi32(base, Offset(su, Set(c->g_u))), Offset(sv, Set(c->g_v))),
                    _mm256_add_epi32(base, Offset(su, Set(c->b_u)))};
}
}  // namespace

// The four pixels of a site share one U and V, so the least luma alone decides the least of each
// channel. ymin is kept because DehazeAgainstAvx2 starts from it.
int32_t DehazeDarkAvx2(uint8_t *ymin, uint8_t *dark, const uint8_t *y0, const uint8_t *y1, const uint8_t *u,
                       const uint8_t *v, int32_t n, const DehazeSiteColour *c) {
    const __m256i zero = _mm256_setzero_si256(), top = Set(1 << 14), full = Set(255);
    const __m256i black = Set(c->black16), to_255 = Set(c->to_255);
    const __m128i ones = _mm_set1_epi8(1), low_bytes = _mm_set1_epi16(0xFF);
    __m256i sums = zero;
    int32_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y0 + 2 * j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y1 + 2 * j));
        // Each sum is at most 4 x 255 = 1020 and fits 16 bits, but a running total could overflow
        // after 64 steps, so the sums are widened before they are added up.
        const __m128i pair_sums = _mm_add_epi16(_mm_maddubs_epi16(a, ones), _mm_maddubs_epi16(b, ones));
        sums = _mm256_add_epi32(sums, _mm256_cvtepu16_epi32(pair_sums));
        const __m128i rows = _mm_min_epu8(a, b);
        // The shift lays each odd column's least over its even neighbour: 40, 35 above 50, 30 give
        // 40, 30 and then 30.
        const __m128i m16 = _mm_and_si128(_mm_min_epu8(rows, _mm_srli_epi16(rows, 8)), low_bytes);
        const __m256i m = _mm256_cvtepu16_epi32(m16);
        Store8(ymin + j, m);
        const __m256i base = _mm256_sub_epi32(_mm256_slli_epi32(m, 4), black);
        const Channels ch = ChannelsOf(base, Load8(u + j), Load8(v + j), c);
        // Chroma can push a channel below black, which counts as 0. With a luma span of 219 levels
        // to_255 is 4769, so 100 levels above black, 1600 here, become 116.
        const __m256i least = Limit(_mm256_min_epi32(_mm256_min_epi32(ch.r, ch.g), ch.b), zero, top);
        Store8(dark + j, Limit(_mm256_srai_epi32(_mm256_mullo_epi32(least, to_255), 16), zero, full));
    }
    int32_t sum = SumLanes(sums);
    if (j < n) sum += DehazeDarkScalar(ymin + j, dark + j, y0 + 2 * j, y1 + 2 * j, u + j, v + j, n - j, c);
    return sum;
}

// Overwrites dark, starting again from ymin and the chroma because the stored value no longer
// tells the channels apart. c->inv must be filled from the airlight first.
void DehazeAgainstAvx2(uint8_t *dark, const uint8_t *ymin, const uint8_t *u, const uint8_t *v, int32_t n,
                       const DehazeSiteColour *c) {
    const __m256i zero = _mm256_setzero_si256(), top = Set(1 << 14), full = Set(255);
    const __m256i black = Set(c->black16);
    const __m256i inv_r = Set(c->inv[0]), inv_g = Set(c->inv[1]), inv_b = Set(c->inv[2]);
    int32_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256i base = _mm256_sub_epi32(_mm256_slli_epi32(Load8(ymin + j), 4), black);
        const Channels ch = ChannelsOf(base, Load8(u + j), Load8(v + j), c);
        const __m256i r = _mm256_mullo_epi32(Limit(ch.r, zero, top), inv_r);
        const __m256i g = _mm256_mullo_epi32(Limit(ch.g, zero, top), inv_g);
        const __m256i b = _mm256_mullo_epi32(Limit(ch.b, zero, top), inv_b);
        // The minimum follows the scaling, as a tinted airlight can change which channel is least:
        // red 102 against 204 (inv 320) gives 127, green 90 against 102 (inv 640) gives 225.
        Store8(dark + j, Limit(_mm256_srai_epi32(_mm256_min_epi32(_mm256_min_epi32(r, g), b), 12), zero, full));
    }
    if (j < n) DehazeAgainstScalar(dark + j, ymin + j, u + j, v + j, n - j, c);
}

// Works in place. Both gain tables need 256 entries, since t may hold any byte, and the returned
// sum is of the luma after its limits.
int32_t DehazeRecoverAvx2(uint8_t *y0, uint8_t *y1, uint8_t *u, uint8_t *v, const uint8_t *t, int32_t n,
                          const DehazeRecovery *r) {
    constexpr int32_t kBias = 1 << 28;
    const __m256i bias = Set(kBias + (1 << 15)), unbias = Set(kBias >> 16);
    const __m256i luma_lo = Set(r->luma_low), luma_hi = Set(r->luma_high);
    const __m256i chroma_lo = Set(r->chroma_low), chroma_hi = Set(r->chroma_high);
    const __m256i ay = Set(r->a16[0]), au = Set(r->a16[1]), av = Set(r->a16[2]);
    const __m256i ay_term = Set(r->a16[0] * 4096), au_term = Set(r->a16[1] * 4096), av_term = Set(r->a16[2] * 4096);
    // A site's gain serves two neighbouring columns, so each gain is doubled to line up with
    // sixteen pixels; both rows use the same pair.
    const __m256i first = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3), second = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    const int *gain = reinterpret_cast<const int *>(r->gain);
    const int *gain_c = reinterpret_cast<const int *>(r->gain_c);
    // a + (x - a) g / 4096 for x in whole levels (as in Recover, rows file).
    auto recover = [&](__m256i x, __m256i a, __m256i a_term, __m256i g) {
        // With airlight 200 and gain 8192 (a factor of two), a pixel of 150 has d = -800 and comes
        // out as 100, twice as far below the airlight.
        const __m256i d = _mm256_sub_epi32(_mm256_slli_epi32(x, 4), a);
        const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(a_term, _mm256_mullo_epi32(d, g)), bias);
        return _mm256_sub_epi32(_mm256_srai_epi32(sum, 16), unbias);
    };
    __m256i sums = _mm256_setzero_si256();
    int32_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256i idx = Load8(t + j);
        const __m256i g = _mm256_i32gather_epi32(gain, idx, 4);
        const __m256i gc = _mm256_i32gather_epi32(gain_c, idx, 4);
        const __m256i g_lo = _mm256_permutevar8x32_epi32(g, first), g_hi = _mm256_permutevar8x32_epi32(g, second);
        uint8_t *const rows[2] = {y0, y1};
        for (uint8_t *row : rows) {
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 2 * j));
            const __m256i lo = Limit(recover(_mm256_cvtepu8_epi32(px), ay, ay_term, g_lo), luma_lo, luma_hi);
            // The widening reads only the lowest eight bytes, so the upper eight pixels are
            // shifted down first.
            const __m256i hi = Limit(recover(_mm256_cvtepu8_epi32(_mm_srli_si128(px, 8)), ay, ay_term, g_hi), luma_lo,
                                     luma_hi);
            sums = _mm256_add_epi32(sums, _mm256_add_epi32(lo, hi));
            Store16(row + 2 * j, lo, hi);
        }
        Store8(u + j, Limit(recover(Load8(u + j), au, au_term, gc), chroma_lo, chroma_hi));
        Store8(v + j, Limit(recover(Load8(v + j), av, av_term, gc), chroma_lo, chroma_hi));
    }
    int32_t sum = SumLanes(sums);
    if (j < n) sum += DehazeRecoverScalar(y0 + 2 * j, y1 + 2 * j, u + j, v + j, t + j, n - j, r);
    return sum;
}
