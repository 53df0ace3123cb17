// The steady mode's gains in AVX2: 16 chroma samples per step, the products
// summed exactly in 32 bits as the scalar form sums them, the ends of rows in
// the scalar form.
#include "wb/wb_kernels.h"

#include <immintrin.h>

// Each step takes 32 samples from both luma rows and 16 from each chroma plane, then overwrites
// the chroma in place.
void WBGainRowAvx2(const uint8_t *y0, const uint8_t *y1, uint8_t *u, uint8_t *v, int32_t cols, const WBGainCoeffs &c) {
    const __m256i ones8 = _mm256_set1_epi8(1);
    const __m256i two = _mm256_set1_epi16(2);
    const __m256i black = _mm256_set1_epi16(static_cast<int16_t>(c.black));
    const __m256i neutral = _mm256_set1_epi16(128);
    const __m256i neutral32 = _mm256_set1_epi32(128);
    const __m256i low = _mm256_set1_epi16(static_cast<int16_t>(c.low));
    const __m256i high = _mm256_set1_epi16(static_cast<int16_t>(c.high));
    // Pairs (Y, U) and (V, 1) against (y, u) and (v, rounding) for each output.
    auto pair = [](int32_t a, int32_t b) {
        // Puts a in the low and b in the high half of each 32-bit lane, the order in which the
        // unpacks below lay out the samples. The mask keeps the sign bits of a negative a out of
        // b: (-1, 2) becomes 0x0002FFFF.
        return _mm256_set1_epi32(
            static_cast<int32_t>((static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) & 0xFFFFu)));
    };
    // The rounding term 8192 is multiplied by a lane of ones, so the multiply-add brings it in
    // without a separate addition.
    const __m256i u_yu = pair(c.u_y, c.u_u), u_v1 = pair(c.u_v, 8192);
    const __m256i v_yu = pair(c.v_y, c.v_u), v_v1 = pair(c.v_v, 8192);
    const __m256i one16 = _mm256_set1_epi16(1);
    int32_t i = 0;
    for (; i + 16 <= cols; i += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(y0 + 2 * i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(y1 + 2 * i));
        // Multiplying by one adds neighbouring bytes into 16-bit lanes. Four samples reach at most
        // 1020, so nothing saturates.
        const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(a, ones8), _mm256_maddubs_epi16(b, ones8));
        // A block of 100, 101, 102 and 103 gives (406 + 2) >> 2 = 102 before the black level is
        // taken off.
        const __m256i y = _mm256_sub_epi16(_mm256_srli_epi16(_mm256_add_epi16(sum, two), 2), black);
        // Both old chroma rows are loaded before either is stored, since each new value depends on
        // U and V together.
        const __m256i du = _mm256_sub_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(u + i))), neutral);
        const __m256i dv = _mm256_sub_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(v + i))), neutral);
        // The unpacks work within 128-bit halves: lo gets samples 0-3 and 8-11, hi gets 4-7 and
        // 12-15. The 32-bit pack in plane works in the same halves and so restores the order.
        const __m256i yu_lo = _mm256_unpacklo_epi16(y, du), yu_hi = _mm256_unpackhi_epi16(y, du);
        const __m256i v1_lo = _mm256_unpacklo_epi16(dv, one16), v1_hi = _mm256_unpackhi_epi16(dv, one16);
        auto plane = [&](const __m256i &k_yu, const __m256i &k_v1) {
            const __m256i lo = _mm256_add_epi32(
                _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yu_lo, k_yu), _mm256_madd_epi16(v1_lo, k_v1)), 14),
                neutral32);
            const __m256i hi = _mm256_add_epi32(
                _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yu_hi, k_yu), _mm256_madd_epi16(v1_hi, k_v1)), 14),
                neutral32);
            // Saturating to 16 bits keeps the limits' result: low >= 0, high <= 255.
            const __m256i w = _mm256_min_epi16(_mm256_max_epi16(_mm256_packs_epi32(lo, hi), low), high);
            // The pack leaves samples 0-7 in quadword 0 and 8-15 in quadword 2; 0x08 brings these
            // two together in the low half.
            const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(w, w), 0x08);
            return _mm256_castsi256_si128(bytes);
        };
        const __m128i nu = plane(u_yu, u_v1);
        const __m128i nv = plane(v_yu, v_v1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(u + i), nu);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(v + i), nv);
    }
    // With cols = 40, two steps leave 8 samples, whose luma starts at column 64.
    if (i < cols) WBGainRowScalar(y0 + 2 * i, y1 + 2 * i, u + i, v + i, cols - i, c);
}
