// AVX2 chroma rebuild of the low-light own mode: eight samples a step in
// 32-bit lanes, the curve read by gathers, the arithmetic of
// LowLightRebuildScalar lane by lane (every intermediate stays positive
// before its shifts, as there); the row tail goes to the scalar form.
#include <immintrin.h>

#include "low_light/low_light_kernels.h"

namespace {
// Replaces n chroma samples of u and v in place from two luma rows. Each step forms a luma base
// from 2x2 blocks, adds offsets from the old chroma to get three channels, passes them through the
// curve, then scales blue minus new luma into u and red minus new luma into v. The helpers hold
// the fixed-point rounding, which must match the scalar form because one row may use both.
inline __m256i Set(int32_t v) { return _mm256_set1_epi32(v); }

// (((s - 128) * gain + 2^25 + 2048) >> 12) - 2^13 for eight samples.
inline __m256i Offset(__m256i s, __m256i gain) {
    // With s = 130 and gain = 6000, 12000 / 4096 = 2.93 comes out as 3.
    const __m256i x = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(s, Set(128)), gain), Set((1 << 25) + 2048));
    return _mm256_sub_epi32(_mm256_srai_epi32(x, 12), Set(1 << 13));
}

// ((x + 32768 + 2^24) >> 16) - 2^8.
inline __m256i Round16(__m256i x) {
    // For x = -40000 the shift gives 255, so the result is -1, the rounding of -0.61.
    return _mm256_sub_epi32(_mm256_srai_epi32(_mm256_add_epi32(x, Set(32768 + (1 << 24))), 16), Set(1 << 8));
}
}  // namespace

void LowLightRebuildAvx2(uint8_t *u, uint8_t *v, const uint8_t *y0, const uint8_t *y1, int32_t n,
                         const LowLightChromaCurve *c) {
    const __m256i span = Set(c->span16), to_step = Set(c->to_step), black = Set(c->black16);
    const __m256i r_v = Set(c->r_v), g_u = Set(c->g_u), g_v = Set(c->g_v), b_u = Set(c->b_u);
    const __m256i w_r = Set(c->w_r), w_g = Set(c->w_g), w_b = Set(c->w_b);
    const __m256i to_u = Set(c->to_u), to_v = Set(c->to_v), c_low = Set(c->c_low), c_high = Set(c->c_high);
    const __m256i zero = _mm256_setzero_si256();
    const __m128i ones = _mm_set1_epi8(1);
    const int *chan = reinterpret_cast<const int *>(c->chan);
    auto channel = [&](__m256i c16) {
        // Clamping comes first, as it bounds the table index. A clamped 1000 with to_step 4096 is
        // 62.5 steps and reads entry 63.
        const __m256i clamped = _mm256_min_epi32(_mm256_max_epi32(c16, zero), span);
        const __m256i idx = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(clamped, to_step), Set(32768)), 16);
        return _mm256_i32gather_epi32(chan, idx, 4);
    };
    int32_t j = 0;
    for (; j + 8 <= n; j += 8) {
        // Sums of the luma pairs of both rows, eight 16-bit values.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y0 + 2 * j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y1 + 2 * j));
        // maddubs takes its first operand as unsigned, so luma must come first. Four samples reach
        // at most 1020, which fits 16 bits.
        const __m128i pairs = _mm_add_epi16(_mm_maddubs_epi16(a, ones), _mm_maddubs_epi16(b, ones));
        // Four samples of 100 sum to 400 and become 1600, sixteen times their mean, before black
        // is taken off.
        const __m256i base = _mm256_sub_epi32(_mm256_slli_epi32(_mm256_cvtepu16_epi32(pairs), 2), black);
        // Both old chroma vectors are loaded before either store, since g needs the two.
        const __m256i su = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(u + j)));
        const __m256i sv = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(v + j)));
        const __m256i r = channel(_mm256_add_epi32(base, Offset(sv, r_v)));
        const __m256i g = channel(_mm256_add_epi32(_mm256_add_epi32(base, Offset(su, g_u)), Offset(sv, g_v)));
        const __m256i bl = channel(_mm256_add_epi32(base, Offset(su, b_u)));
        const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(w_r, r), _mm256_mullo_epi32(w_g, g)),
                                             _mm256_add_epi32(_mm256_mullo_epi32(w_b, bl), Set(32768)));
        const __m256i y = _mm256_srai_epi32(sum, 16);
        auto limited = [&](__m256i d, __m256i scale) {
            const __m256i out = _mm256_add_epi32(Set(128), Round16(_mm256_mullo_epi32(d, scale)));
            return _mm256_min_epi32(_mm256_max_epi32(out, c_low), c_high);
        };
        const __m256i nu = limited(_mm256_sub_epi32(bl, y), to_u);
        const __m256i nv = limited(_mm256_sub_epi32(r, y), to_v);
        // 32-bit lanes to bytes: the values lie in 0..255.
        auto store8 = [](uint8_t *dst, __m256i x) {
            // Packing the two 128-bit halves keeps sample order; a 256-bit pack would work within
            // each half and interleave them.
            const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), _mm_packus_epi16(w, w));
        };
        store8(u + j, nu);
        store8(v + j, nv);
    }
    // For n = 20 two steps run and four samples remain, with luma starting at byte 32.
    if (j < n) LowLightRebuildScalar(u + j, v + j, y0 + 2 * j, y1 + 2 * j, n - j, c);
}
