// SSSE3 form of the guided filter's passes. Same values as the scalar form:
// integer sums modulo 2^32, single-precision divisions four lanes at a time,
// truncating conversions. Unaligned loads and stores throughout, so any
// buffer address and any row length work; row tails go to the scalar form.
#include <tmmintrin.h>

#include "filter/box_filter_rows.h"
#include "filter/filter_kernels.h"

namespace {

inline __m128i LoadU(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline void StoreU(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }

// Four window means, truncated, as int32 lanes (a quotient out of the int32
// range, or NaN, gives INT32_MIN like the scalar form's truncation).
inline __m128i MeanLanes(const uint32_t *below, const uint32_t *above, const int32_t *coef, int32_t x, int32_t r) {
    // Lane k is pixel x + k. The loads reach up to column x + r + 3, and the subtractions wrap as
    // the scalar WindowSum does.
    __m128i s = _mm_sub_epi32(LoadU(below + x + r), LoadU(above + x + r));
    s = _mm_sub_epi32(s, LoadU(below + x - r - 1));
    s = _mm_add_epi32(s, LoadU(above + x - r - 1));
    const __m128 q = _mm_div_ps(_mm_cvtepi32_ps(s), _mm_cvtepi32_ps(LoadU(coef + x)));
    return _mm_cvttps_epi32(q);
}

// Low 16 bits of each int32 lane, sign-extended, so that the signed pack
// keeps them exactly.
inline __m128i Low16(__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); }

// Eight combined pixels (16-bit lanes in, 16-bit lanes out): v = q - m*m in
// 16 bits, n = I*v + m*e by one multiply-add, d = v + e, trunc(n / d).
inline __m128i Combine8(__m128i in16, __m128i m16, __m128i q16, __m128i e16, __m128i e32) {
    // mullo keeps the low 16 bits of m*m and the subtraction wraps, which leaves the same int16 as
    // the scalar CombinePixel.
    const __m128i v = _mm_sub_epi16(q16, _mm_mullo_epi16(m16, m16));
    // Interleaving pairs (in, m) with (v, e), so each multiply-add yields in*v + m*e in one 32-bit
    // lane. It reads its inputs as signed 16-bit values, so e must fit int16.
    const __m128i n_lo = _mm_madd_epi16(_mm_unpacklo_epi16(in16, m16), _mm_unpacklo_epi16(v, e16));
    const __m128i n_hi = _mm_madd_epi16(_mm_unpackhi_epi16(in16, m16), _mm_unpackhi_epi16(v, e16));
    // Doubling v puts it in the upper half of each lane, and the arithmetic shift brings it down
    // sign-extended: 0xFFFEFFFE becomes -2.
    const __m128i d_lo = _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16), e32);
    const __m128i d_hi = _mm_add_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16), e32);
    const __m128i t_lo = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n_lo), _mm_cvtepi32_ps(d_lo)));
    const __m128i t_hi = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n_hi), _mm_cvtepi32_ps(d_hi)));
    // Saturates to int16 only; the callers' packus finishes the clamp to 0..255. 70000 goes to
    // 32767 and then to 255, as one direct clamp would give.
    return _mm_packs_epi32(t_lo, t_hi);
}

// Row kernels handed as the Rows type to the templates of box_filter_rows.h. Mean must have
// written a row of the mean plane before MeanSquaredCombine reads it.
struct Ssse3Rows {
    static void Integral(uint32_t *row, const uint32_t *prev, const uint8_t *in, int32_t w, int32_t p) {
        RowsIntegral(row, prev, in, w, p);
    }
    static void IntegralSquared(uint32_t *row, const uint32_t *prev, const uint8_t *in, int32_t w, int32_t p) {
        RowsIntegralSquared(row, prev, in, w, p);
    }

    static void Mean(uint8_t *out, const uint32_t *below, const uint32_t *above, const int32_t *c, int32_t w,
                     int32_t r) {
        int32_t x = 0;
        for (; x + 8 <= w; x += 8) {
            const __m128i a = MeanLanes(below, above, c, x, r);
            const __m128i b = MeanLanes(below, above, c, x + 4, r);
            // The low-half store writes exactly eight bytes, so the last step still ends within
            // the row.
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + x),
                             _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128()));
        }
        // Takes the columns left over, with the row starts and an absolute x: w = 21 leaves the
        // loop at x = 16 and columns 16 to 20 go here.
        if (x < w) FilterBoxMeanSpanScalar(out, below, above, c, r, x, w);
    }

    static void MeanSquared(uint8_t *out, const uint32_t *below, const uint32_t *above, const int32_t *c, int32_t w,
                            int32_t r) {
        int32_t x = 0;
        for (; x + 8 <= w; x += 8) {
            const __m128i a = Low16(MeanLanes(below, above, c, x, r));
            const __m128i b = Low16(MeanLanes(below, above, c, x + 4, r));
            // out counts bytes and each mean takes two, so pixel x lies at 2 * x.
            StoreU(out + 2 * x, _mm_packs_epi32(a, b));
        }
        if (x < w) FilterBoxMeanSquaredSpanScalar(out, below, above, c, r, x, w);
    }

    // Treats the n pixels as one run without regard to rows, so only the end of the run goes
    // through the scalar tail.
    static void Combine(const uint8_t *q, const uint8_t *mean_i, int32_t e, uint8_t *output, const uint8_t *input,
                        ptrdiff_t n) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i e16 = _mm_set1_epi16(static_cast<int16_t>(e));
        const __m128i e32 = _mm_set1_epi32(e);
        ptrdiff_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i in = LoadU(input + i);
            const __m128i m = LoadU(mean_i + i);
            // Sixteen pixels take 32 bytes of q: the low halves of in and m go with the first 16
            // bytes, the high halves with the next 16.
            const __m128i lo = Combine8(_mm_unpacklo_epi8(in, zero), _mm_unpacklo_epi8(m, zero), LoadU(q + 2 * i), e16,
                                        e32);
            const __m128i hi = Combine8(_mm_unpackhi_epi8(in, zero), _mm_unpackhi_epi8(m, zero), LoadU(q + 2 * i + 16),
                                        e16, e32);
            StoreU(output + i, _mm_packus_epi16(lo, hi));
        }
        if (i < n) FilterCombineRangeScalar(q, mean_i, e, output, input, i, n);
    }

    // MeanSquared and Combine joined: the means of squares stay in registers as q_lo and q_hi,
    // with the same 16-bit values MeanSquared would store.
    static void MeanSquaredCombine(uint8_t *output, const uint8_t *mean_i, const uint8_t *input, const uint32_t *below,
                                   const uint32_t *above, const int32_t *c, int32_t w, int32_t r, int32_t e) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i e16 = _mm_set1_epi16(static_cast<int16_t>(e));
        const __m128i e32 = _mm_set1_epi32(e);
        int32_t x = 0;
        for (; x + 16 <= w; x += 16) {
            const __m128i q_lo = _mm_packs_epi32(Low16(MeanLanes(below, above, c, x, r)),
                                                 Low16(MeanLanes(below, above, c, x + 4, r)));
            const __m128i q_hi = _mm_packs_epi32(Low16(MeanLanes(below, above, c, x + 8, r)),
                                                 Low16(MeanLanes(below, above, c, x + 12, r)));
            const __m128i in = LoadU(input + x);
            const __m128i m = LoadU(mean_i + x);
            const __m128i lo = Combine8(_mm_unpacklo_epi8(in, zero), _mm_unpacklo_epi8(m, zero), q_lo, e16, e32);
            const __m128i hi = Combine8(_mm_unpackhi_epi8(in, zero), _mm_unpackhi_epi8(m, zero), q_hi, e16, e32);
            StoreU(output + x, _mm_packus_epi16(lo, hi));
        }
        // Up to 15 pixels remain; the scalar form works out their means of squares itself from the
        // same integral rows.
        if (x < w) FilterMeanSquaredCombineSpanScalar(output, mean_i, input, below, above, c, r, e, x, w);
    }
};

}  // namespace

void FilterIntegralSsse3(uint32_t *itg, const uint8_t *input, int32_t w, int32_t h, int32_t p) {
    // The row kernel pads each row on the right itself, and the plane template then makes the
    // bottom pad from the finished last row.
    RowsIntegralPlane<Ssse3Rows, false>(itg, input, w, h, p);
}

void FilterIntegralSquaredSsse3(uint32_t *itg, const uint8_t *input, int32_t w, int32_t h, int32_t p) {
    RowsIntegralPlane<Ssse3Rows, true>(itg, input, w, h, p);
}

void FilterBoxMeanSsse3(uint8_t *mean_i, const uint32_t *itg, const int32_t *coef, int32_t w, int32_t h, int32_t p,
                        int32_t r) {
    RowsBoxMeanPlane<Ssse3Rows, false>(mean_i, itg, coef, w, h, p, r);
}

void FilterBoxMeanSquaredSsse3(void *mean_ii, const uint32_t *itg, const int32_t *coef, int32_t w, int32_t h, int32_t p,
                               int32_t r) {
    RowsBoxMeanPlane<Ssse3Rows, true>(static_cast<uint8_t *>(mean_ii), itg, coef, w, h, p, r);
}

void FilterCombineSsse3(const void *mean_ii, const uint8_t *mean_i, int32_t e, uint8_t *output, const uint8_t *input,
                        ptrdiff_t n) {
    Ssse3Rows::Combine(static_cast<const uint8_t *>(mean_ii), mean_i, e, output, input, n);
}

void FilterGuideSsse3(uint8_t *scratch, const uint8_t *input, uint8_t *output, const int32_t *coef, uint32_t *itg,
                      int32_t w, int32_t h, int32_t r) {
    // Works row by row where FilterGuideScalar runs separate passes, and ends in the same state:
    // output filled and itg holding the integral of squares.
    RowsGuideFused<Ssse3Rows>(scratch, input, output, coef, itg, w, h, r, kFilterEpsUnits);
}
