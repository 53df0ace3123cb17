// AVX2 form of the guided filter's passes: the box means and the combination
// take eight single-precision divisions per instruction; the integral rows
// are the shared 16-byte row code built at this level. Same values as the
// scalar form, any alignment, row tails to the scalar form.
#include <immintrin.h>

#include "filter/box_filter_rows.h"
#include "filter/filter_kernels.h"

namespace {

inline __m256i LoadU(const void *p) { return _mm256_loadu_si256(static_cast<const __m256i *>(p)); }
inline __m128i LoadU128(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }

// Eight window means, truncated, as int32 lanes (out of range or NaN gives
// INT32_MIN like the scalar form's truncation).
inline __m256i MeanLanes(const uint32_t *below, const uint32_t *above, const int32_t *coef, int32_t x, int32_t r) {
    __m256i s = _mm256_sub_epi32(LoadU(below + x + r), LoadU(above + x + r));
    s = _mm256_sub_epi32(s, LoadU(below + x - r - 1));
    s = _mm256_add_epi32(s, LoadU(above + x - r - 1));
    const __m256 q = _mm256_div_ps(_mm256_cvtepi32_ps(s), _mm256_cvtepi32_ps(LoadU(coef + x)));
    return _mm256_cvttps_epi32(q);
}

// Sixteen int32 lanes (two vectors of eight, in pixel order) to sixteen
// int16 lanes in pixel order, saturating.
inline __m256i Pack16(__m256i a, __m256i b) { return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8); }

// Low 16 bits of each int32 lane, sign-extended, so that the signed pack
// keeps them exactly.
inline __m256i Low16(__m256i v) { return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16); }

inline __m256i Lane7(__m256i v) { return _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(7)); }

// Sixteen 32-bit prefix sums of a group (two vectors, pixels 0..7 and 8..15)
// from two vectors whose 128-bit halves each hold a prefix sum of four
// pixels: each half gets the totals of the halves below it.
inline void JoinQuarters(__m256i *a, __m256i *b) {
    *a = _mm256_add_epi32(*a, _mm256_permute2x128_si256(_mm256_shuffle_epi32(*a, 0xFF), *a, 0x08));
    *b = _mm256_add_epi32(*b, _mm256_permute2x128_si256(_mm256_shuffle_epi32(*b, 0xFF), *b, 0x08));
    *b = _mm256_add_epi32(*b, Lane7(*a));
}

// Adds the row's sum so far to a group's prefix sums and the row above, stores
// them, and returns the new row sum (kept off the group's own dependencies so
// that the loop carries a single addition).
inline __m256i StoreGroup(uint32_t *row, const uint32_t *prev, __m256i a, __m256i b, __m256i carry) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(row), _mm256_add_epi32(_mm256_add_epi32(a, carry), LoadU(prev)));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + 8),
                        _mm256_add_epi32(_mm256_add_epi32(b, carry), LoadU(prev + 8)));
    return _mm256_add_epi32(carry, Lane7(b));
}

struct Avx2Rows {
    // Sixteen pixels per step: widened to 16 bits, prefix-summed within each
    // half of eight (at most 2040), widened to 32 bits and joined.
    static void Integral(uint32_t *row, const uint32_t *prev, const uint8_t *in, int32_t w, int32_t p) {
        __m256i carry = _mm256_setzero_si256();
        int32_t x = 0;
        for (; x + 16 <= w; x += 16) {
            __m256i s = _mm256_cvtepu8_epi16(LoadU128(in + x));
            s = _mm256_add_epi16(s, _mm256_slli_si256(s, 2));
            s = _mm256_add_epi16(s, _mm256_slli_si256(s, 4));
            s = _mm256_add_epi16(s, _mm256_slli_si256(s, 8));
            const __m256i a = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(s));
            const __m256i b = _mm256_add_epi32(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(s, 1)), Lane7(a));
            carry = StoreGroup(row + x, prev + x, a, b, carry);
        }
        RowsIntegral(row, prev, in, w, p, x, static_cast<uint32_t>(_mm256_cvtsi256_si32(carry)));
    }

    // Sixteen squares (unsigned 16-bit) widened to 32 bits, prefix-summed in
    // each quarter of four and joined.
    static void IntegralSquared(uint32_t *row, const uint32_t *prev, const uint8_t *in, int32_t w, int32_t p) {
        __m256i carry = _mm256_setzero_si256();
        int32_t x = 0;
        for (; x + 16 <= w; x += 16) {
            const __m256i b16 = _mm256_cvtepu8_epi16(LoadU128(in + x));
            const __m256i sq = _mm256_mullo_epi16(b16, b16);
            __m256i a = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(sq));
            __m256i b = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(sq, 1));
            a = _mm256_add_epi32(a, _mm256_slli_si256(a, 4));
            b = _mm256_add_epi32(b, _mm256_slli_si256(b, 4));
            a = _mm256_add_epi32(a, _mm256_slli_si256(a, 8));
            b = _mm256_add_epi32(b, _mm256_slli_si256(b, 8));
            JoinQuarters(&a, &b);
            carry = StoreGroup(row + x, prev + x, a, b, carry);
        }
        RowsIntegralSquared(row, prev, in, w, p, x, static_cast<uint32_t>(_mm256_cvtsi256_si32(carry)));
    }

    static void Mean(uint8_t *out, const uint32_t *below, const uint32_t *above, const int32_t *c, int32_t w,
                     int32_t r) {
        int32_t x = 0;
        for (; x + 16 <= w; x += 16) {
            const __m256i t = Pack16(MeanLanes(below, above, c, x, r), MeanLanes(below, above, c, x + 8, r));
            const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), b);
        }
        if (x < w) FilterBoxMeanSpanScalar(out, below, above, c, r, x, w);
    }

    static void MeanSquared(uint8_t *out, const uint32_t *below, const uint32_t *above, const int32_t *c, int32_t w,
                            int32_t r) {
        int32_t x = 0;
        for (; x + 16 <= w; x += 16) {
            const __m256i t = Pack16(Low16(MeanLanes(below, above, c, x, r)),
                                     Low16(MeanLanes(below, above, c, x + 8, r)));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2 * x), t);
        }
        if (x < w) FilterBoxMeanSquaredSpanScalar(out, below, above, c, r, x, w);
    }

    static void Combine(const uint8_t *q, const uint8_t *mean_i, int32_t e, uint8_t *output, const uint8_t *input,
                        ptrdiff_t n) {
        const __m256i e16 = _mm256_set1_epi16(static_cast<int16_t>(e));
        const __m256i e32 = _mm256_set1_epi32(e);
        ptrdiff_t i = 0;
        for (; i + 16 <= n; i += 16) Combine16(output + i, mean_i + i, input + i, LoadU(q + 2 * i), e16, e32);
        if (i < n) FilterCombineRangeScalar(q, mean_i, e, output, input, i, n);
    }

    static void MeanSquaredCombine(uint8_t *output, const uint8_t *mean_i, const uint8_t *input, const uint32_t *below,
                                   const uint32_t *above, const int32_t *c, int32_t w, int32_t r, int32_t e) {
        const __m256i e16 = _mm256_set1_epi16(static_cast<int16_t>(e));
        const __m256i e32 = _mm256_set1_epi32(e);
        int32_t x = 0;
        for (; x + 16 <= w; x += 16) {
            const __m256i q = Pack16(Low16(MeanLanes(below, above, c, x, r)),
                                     Low16(MeanLanes(below, above, c, x + 8, r)));
            Combine16(output + x, mean_i + x, input + x, q, e16, e32);
        }
        if (x < w) FilterMeanSquaredCombineSpanScalar(output, mean_i, input, below, above, c, r, e, x, w);
    }

private:
    // Sixteen pixels with their means of squares q (16-bit lanes in pixel
    // order). The 16-bit lanes are unpacked within each 128-bit half, so the
    // signed pack of the two halves' results puts the pixels back in order.
    static void Combine16(uint8_t *output, const uint8_t *mean_i, const uint8_t *input, __m256i q, __m256i e16,
                          __m256i e32) {
        const __m256i in16 = _mm256_cvtepu8_epi16(LoadU128(input));
        const __m256i m16 = _mm256_cvtepu8_epi16(LoadU128(mean_i));
        const __m256i v = _mm256_sub_epi16(q, _mm256_mullo_epi16(m16, m16));
        const __m256i n_lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(in16, m16), _mm256_unpacklo_epi16(v, e16));
        const __m256i n_hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(in16, m16), _mm256_unpackhi_epi16(v, e16));
        const __m256i d_lo = _mm256_add_epi32(_mm256_srai_epi32(_mm256_unpacklo_epi16(v, v), 16), e32);
        const __m256i d_hi = _mm256_add_epi32(_mm256_srai_epi32(_mm256_unpackhi_epi16(v, v), 16), e32);
        const __m256i t_lo = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(n_lo), _mm256_cvtepi32_ps(d_lo)));
        const __m256i t_hi = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(n_hi), _mm256_cvtepi32_ps(d_hi)));
        const __m256i t = _mm256_packs_epi32(t_lo, t_hi);  // pixels 0..7 | 8..15
        const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(output), b);
    }
};


// ---------------------------------------------------------------------------
// The one-sweep filter's rows (RowsGuideRings, box_filter_rows.h).

// Window sums of eight pixels: S = I(y+r, x+r) - I(y-r-1, x+r) - I(y+r, x-r-1)
// + I(y-r-1, x-r-1), modulo 2^32.
inline __m256i WindowSums(const uint32_t *below, const uint32_t *above, int32_t x, int32_t r) {
    __m256i s = _mm256_sub_epi32(LoadU(below + x + r), LoadU(above + x + r));
    s = _mm256_sub_epi32(s, LoadU(below + x - r - 1));
    return _mm256_add_epi32(s, LoadU(above + x - r - 1));
}

// Integral rows of the plane and of its squares from one pass over the row
// (each as Avx2Rows::Integral / IntegralSquared, right pads included).
void IntegralRows(uint32_t *row, const uint32_t *prev, uint32_t *row_sq, const uint32_t *prev_sq, const uint8_t *in,
                  int32_t w, int32_t p) {
    __m256i carry = _mm256_setzero_si256();
    __m256i carry_sq = _mm256_setzero_si256();
    int32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m256i b16 = _mm256_cvtepu8_epi16(LoadU128(in + x));
        __m256i s = _mm256_add_epi16(b16, _mm256_slli_si256(b16, 2));
        s = _mm256_add_epi16(s, _mm256_slli_si256(s, 4));
        s = _mm256_add_epi16(s, _mm256_slli_si256(s, 8));
        const __m256i a = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(s));
        const __m256i b = _mm256_add_epi32(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(s, 1)), Lane7(a));
        carry = StoreGroup(row + x, prev + x, a, b, carry);

        const __m256i sq = _mm256_mullo_epi16(b16, b16);
        __m256i a2 = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(sq));
        __m256i b2 = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(sq, 1));
        a2 = _mm256_add_epi32(a2, _mm256_slli_si256(a2, 4));
        b2 = _mm256_add_epi32(b2, _mm256_slli_si256(b2, 4));
        a2 = _mm256_add_epi32(a2, _mm256_slli_si256(a2, 8));
        b2 = _mm256_add_epi32(b2, _mm256_slli_si256(b2, 8));
        JoinQuarters(&a2, &b2);
        carry_sq = StoreGroup(row_sq + x, prev_sq + x, a2, b2, carry_sq);
    }
    RowsIntegral(row, prev, in, w, p, x, static_cast<uint32_t>(_mm256_cvtsi256_si32(carry)));
    RowsIntegralSquared(row_sq, prev_sq, in, w, p, x, static_cast<uint32_t>(_mm256_cvtsi256_si32(carry_sq)));
}

// Eight output pixels, as int32 lanes before saturation: m = BoxMean,
// q = BoxMeanSquared (before its low 16 bits are kept), then the
// combination v = int16(q - m*m), trunc(float(I*v + m*e) / float(v + e)).
inline __m256i Guide8(const uint32_t *below, const uint32_t *above, const uint32_t *below_sq, const uint32_t *above_sq,
                      const int32_t *coef, const uint8_t *in, int32_t x, int32_t r, __m256i e32) {
    const __m256 c = _mm256_cvtepi32_ps(LoadU(coef + x));
    __m256i m = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(WindowSums(below, above, x, r)), c));
    m = _mm256_min_epi32(_mm256_max_epi32(m, _mm256_setzero_si256()), _mm256_set1_epi32(255));
    const __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(WindowSums(below_sq, above_sq, x, r)), c));
    const __m256i v = Low16(_mm256_sub_epi32(q, _mm256_mullo_epi32(m, m)));
    const __m256i i32 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + x)));
    const __m256i n = _mm256_add_epi32(_mm256_mullo_epi32(i32, v), _mm256_mullo_epi32(m, e32));
    const __m256i d = _mm256_add_epi32(v, e32);
    return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(n), _mm256_cvtepi32_ps(d)));
}

// n words to dst with streaming stores (the 32-byte aligned middle).
void StreamWords(uint32_t *dst, const uint32_t *src, ptrdiff_t n) {
    ptrdiff_t i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(dst + i) & 31u) != 0; ++i) dst[i] = src[i];
    for (; i + 8 <= n; i += 8) _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + i), LoadU(src + i));
    for (; i < n; ++i) dst[i] = src[i];
}

// The one-sweep filter's AVX2 row code (RowsGuideRings, box_filter_rows.h).
struct Avx2Sweep {
    static constexpr ptrdiff_t kRingAlign = 32;
    static void IntegralRows(uint32_t *row, const uint32_t *prev, uint32_t *row_sq, const uint32_t *prev_sq,
                             const uint8_t *in, int32_t w, int32_t p) {
        ::IntegralRows(row, prev, row_sq, prev_sq, in, w, p);
    }
    static void Stream(uint32_t *dst, const uint32_t *src, ptrdiff_t n) { StreamWords(dst, src, n); }
    static void Fence() { _mm_sfence(); }
    static void Output(uint8_t *out, uint8_t *mean_row, const uint32_t *below, const uint32_t *above,
                       const uint32_t *below_sq, const uint32_t *above_sq, const int32_t *c, const uint8_t *in,
                       int32_t w, int32_t r, int32_t e) {
        const __m256i e32 = _mm256_set1_epi32(e);
        int32_t x = 0;
        for (; x + 16 <= w; x += 16) {
            const __m256i t = Pack16(Guide8(below, above, below_sq, above_sq, c, in, x, r, e32),
                                     Guide8(below, above, below_sq, above_sq, c, in, x + 8, r, e32));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x),
                             _mm_packus_epi16(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1)));
        }
        RowsGuideTail(out, mean_row, below, above, below_sq, above_sq, c, in, r, e, x, w);
    }
};

}  // namespace

void FilterIntegralAvx2(uint32_t *itg, const uint8_t *input, int32_t w, int32_t h, int32_t p) {
    RowsIntegralPlane<Avx2Rows, false>(itg, input, w, h, p);
}

void FilterIntegralSquaredAvx2(uint32_t *itg, const uint8_t *input, int32_t w, int32_t h, int32_t p) {
    RowsIntegralPlane<Avx2Rows, true>(itg, input, w, h, p);
}

void FilterBoxMeanAvx2(uint8_t *mean_i, const uint32_t *itg, const int32_t *coef, int32_t w, int32_t h, int32_t p,
                       int32_t r) {
    RowsBoxMeanPlane<Avx2Rows, false>(mean_i, itg, coef, w, h, p, r);
}

void FilterBoxMeanSquaredAvx2(void *mean_ii, const uint32_t *itg, const int32_t *coef, int32_t w, int32_t h, int32_t p,
                              int32_t r) {
    RowsBoxMeanPlane<Avx2Rows, true>(static_cast<uint8_t *>(mean_ii), itg, coef, w, h, p, r);
}

void FilterCombineAvx2(const void *mean_ii, const uint8_t *mean_i, int32_t e, uint8_t *output, const uint8_t *input,
                       ptrdiff_t n) {
    Avx2Rows::Combine(static_cast<const uint8_t *>(mean_ii), mean_i, e, output, input, n);
}

void FilterGuideAvx2(uint8_t *scratch, const uint8_t *input, uint8_t *output, const int32_t *coef, uint32_t *itg,
                     int32_t w, int32_t h, int32_t r) {
    const int32_t e = kFilterEpsUnits;
    if (!RowsGuideRings<Avx2Sweep>(scratch, input, output, coef, itg, w, h, r, e)) {
        RowsGuideFused<Avx2Rows>(scratch, input, output, coef, itg, w, h, r, e);
    }
}
