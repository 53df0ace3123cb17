// Vector white-balance kernels: 16 chroma samples per step, the ends of rows
// in the scalar form. Integer sums, so the order of addition changes nothing.
#include "wb/wb_kernels.h"

#include <tmmintrin.h>

// Keeps four 32-bit partial sums per quantity over the whole row and adds them to the caller's
// totals at the end, so the totals of earlier rows are kept.
void WBChromaSumsRowSsse3(const uint8_t *row_y, const uint8_t *row_u, const uint8_t *row_v, int32_t cols,
                          WBSums *sums) {
    const __m128i zero = _mm_setzero_si128();
    // Clears the odd luma columns, which leaves the sample at column 2c alone in its 16-bit lane.
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    const __m128i neutral = _mm_set1_epi16(128);
    const __m128i two = _mm_set1_epi16(2);
    const __m128i ones = _mm_set1_epi16(1);
    __m128i acc_y = zero, acc_u = zero, acc_v = zero, acc_n = zero;
    int32_t c = 0;
    // A step reads 32 luma samples: keep it inside the row's 2 * cols - 1.
    for (; c + 16 <= cols && 2 * c + 32 <= 2 * cols - 1; c += 16) {
        const __m128i y0 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row_y + 2 * c)), low_bytes);
        const __m128i y1 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row_y + 2 * c + 16)),
                                         low_bytes);
        const __m128i u8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row_u + c));
        const __m128i v8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row_v + c));
        // Index 0 holds chroma samples 0-7 and index 1 samples 8-15; the luma, U and V halves must
        // pair up in this order.
        const __m128i ys[2] = {y0, y1};
        const __m128i us[2] = {_mm_sub_epi16(_mm_unpacklo_epi8(u8, zero), neutral),
                               _mm_sub_epi16(_mm_unpackhi_epi8(u8, zero), neutral)};
        const __m128i vs[2] = {_mm_sub_epi16(_mm_unpacklo_epi8(v8, zero), neutral),
                               _mm_sub_epi16(_mm_unpackhi_epi8(v8, zero), neutral)};
        for (int h = 0; h < 2; ++h) {
            // The result lies between -256 and 255, so signed 16-bit lanes hold it exactly.
            const __m128i d = _mm_sub_epi16(_mm_sub_epi16(ys[h], _mm_abs_epi16(us[h])), _mm_abs_epi16(vs[h]));
            // A passing lane becomes all ones and any other zero, so the ANDs below keep a sample
            // whole or turn it into 0.
            const __m128i grey = _mm_cmpgt_epi16(d, two);
            // The multiply-add by one joins signed neighbours into 32 bits, so the running sums do
            // not overflow 16-bit lanes on long rows.
            acc_y = _mm_add_epi32(acc_y, _mm_madd_epi16(_mm_and_si128(ys[h], grey), ones));
            acc_u = _mm_add_epi32(acc_u, _mm_madd_epi16(_mm_and_si128(us[h], grey), ones));
            acc_v = _mm_add_epi32(acc_v, _mm_madd_epi16(_mm_and_si128(vs[h], grey), ones));
            acc_n = _mm_add_epi32(acc_n, _mm_madd_epi16(_mm_and_si128(ones, grey), ones));
        }
    }
    // The aligned stores need 16-byte addresses; each inner array is 16 bytes long, so all four
    // have them.
    alignas(16) int32_t lanes[4][4];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes[0]), acc_y);
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes[1]), acc_u);
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes[2]), acc_v);
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes[3]), acc_n);
    for (int k = 0; k < 4; ++k) {
        sums->y += lanes[0][k];
        sums->u += lanes[1][k];
        sums->v += lanes[2][k];
        sums->count += lanes[3][k];
    }
    // A row that is an exact multiple of 16 also ends here: with cols = 32 a second step would
    // read up to 64 luma samples where only 63 are promised, so the last 16 go to the scalar form.
    WBChromaSumsRowScalar(row_y + 2 * c, row_u + c, row_v + c, cols - c, sums);
}


void WBSubtractMeanRowSsse3(uint8_t *row, int32_t cols, int32_t mean) {
    // The amount must fit one byte: a mean of 300 would be cut to 44, so such values take the
    // scalar form.
    if (mean < -255 || mean > 255) {
        WBSubtractMeanRowScalar(row, cols, mean);
        return;
    }
    // Saturating byte arithmetic is exactly the clamp to 0..255.
    const bool up = mean < 0;
    // Holds the magnitude only; the sign picks the saturating add or subtract. A mean of -20 adds
    // 20, and 250 stops at 255.
    const __m128i amount = _mm_set1_epi8(static_cast<char>(static_cast<uint8_t>(up ? -mean : mean)));
    int32_t c = 0;
    for (; c + 16 <= cols; c += 16) {
        __m128i *p = reinterpret_cast<__m128i *>(row + c);
        const __m128i x = _mm_loadu_si128(p);
        _mm_storeu_si128(p, up ? _mm_adds_epu8(x, amount) : _mm_subs_epu8(x, amount));
    }
    // Handles the last 0 to 15 samples.
    WBSubtractMeanRowScalar(row + c, cols - c, mean);
}
