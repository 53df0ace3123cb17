// SSSE3 form of the guided filter's passes. Same values as the plain form:
// integer sums modulo 2^32, single-precision divisions four lanes at a time,
// truncating conversions. Unaligned loads and stores throughout, so any
// buffer address and any row length work; row tails go to the plain form.
#include <tmmintrin.h>

#include "filter/filter_kernels.h"

namespace {

inline __m128i LoadU(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline void StoreU(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }
inline __m128i Load8(const void *p) { return _mm_loadl_epi64(static_cast<const __m128i *>(p)); }
inline void Store8(void *p, __m128i v) { _mm_storel_epi64(static_cast<__m128i *>(p), v); }

inline uint32_t *ItgRow(uint32_t *itg, int32_t w, int32_t p, int32_t j) {
    return itg + static_cast<ptrdiff_t>(p + j) * (w + 2 * p) + p;
}
inline const uint32_t *ItgRow(const uint32_t *itg, int32_t w, int32_t p, int32_t j) {
    return itg + static_cast<ptrdiff_t>(p + j) * (w + 2 * p) + p;
}

// One data row of the integral image: row[x] = sum(in[0..x]) + prev[x].
void IntegralRow(uint32_t *row, const uint32_t *prev, const uint8_t *in, int32_t w) {
    const __m128i zero = _mm_setzero_si128();
    __m128i carry = zero;
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        __m128i s = _mm_unpacklo_epi8(Load8(in + x), zero);
        s = _mm_add_epi16(s, _mm_slli_si128(s, 2));
        s = _mm_add_epi16(s, _mm_slli_si128(s, 4));
        s = _mm_add_epi16(s, _mm_slli_si128(s, 8));
        const __m128i lo = _mm_add_epi32(_mm_unpacklo_epi16(s, zero), carry);
        const __m128i hi = _mm_add_epi32(_mm_unpackhi_epi16(s, zero), carry);
        carry = _mm_shuffle_epi32(hi, 0xFF);
        StoreU(row + x, _mm_add_epi32(lo, LoadU(prev + x)));
        StoreU(row + x + 4, _mm_add_epi32(hi, LoadU(prev + x + 4)));
    }
    uint32_t run = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
    for (; x < w; ++x) {
        run += in[x];
        row[x] = run + prev[x];
    }
}

// The same with squared pixels.
void IntegralSquaredRow(uint32_t *row, const uint32_t *prev, const uint8_t *in, int32_t w) {
    const __m128i zero = _mm_setzero_si128();
    __m128i carry = zero;
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m128i b = _mm_unpacklo_epi8(Load8(in + x), zero);
        const __m128i sq = _mm_mullo_epi16(b, b);  // 0..65025, unsigned 16-bit
        __m128i lo = _mm_unpacklo_epi16(sq, zero);
        __m128i hi = _mm_unpackhi_epi16(sq, zero);
        lo = _mm_add_epi32(lo, _mm_slli_si128(lo, 4));
        hi = _mm_add_epi32(hi, _mm_slli_si128(hi, 4));
        lo = _mm_add_epi32(lo, _mm_slli_si128(lo, 8));
        hi = _mm_add_epi32(hi, _mm_slli_si128(hi, 8));
        lo = _mm_add_epi32(lo, carry);
        hi = _mm_add_epi32(hi, _mm_shuffle_epi32(lo, 0xFF));
        carry = _mm_shuffle_epi32(hi, 0xFF);
        StoreU(row + x, _mm_add_epi32(lo, LoadU(prev + x)));
        StoreU(row + x + 4, _mm_add_epi32(hi, LoadU(prev + x + 4)));
    }
    uint32_t run = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
    for (; x < w; ++x) {
        const uint32_t v = in[x];
        run += v * v;
        row[x] = run + prev[x];
    }
}

// Four window means, truncated, as int32 lanes.
inline __m128i MeanLanes(const uint32_t *below, const uint32_t *above, const int32_t *coef,
                         int32_t x, int32_t r) {
    __m128i s = _mm_sub_epi32(LoadU(below + x + r), LoadU(above + x + r));
    s = _mm_sub_epi32(s, LoadU(below + x - r - 1));
    s = _mm_add_epi32(s, LoadU(above + x - r - 1));
    const __m128 q = _mm_div_ps(_mm_cvtepi32_ps(s), _mm_cvtepi32_ps(LoadU(coef + x)));
    return _mm_cvttps_epi32(q);
}

// Low 16 bits of each int32 lane, sign-extended, so that the signed pack
// keeps them exactly.
inline __m128i Low16(__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); }

void BoxMeanRow(uint8_t *mean_i, const uint32_t *itg, const int32_t *coef, int32_t w, int32_t y,
                int32_t p, int32_t r) {
    const uint32_t *below = ItgRow(itg, w, p, y + r);
    const uint32_t *above = ItgRow(itg, w, p, y - r - 1);
    const ptrdiff_t base = static_cast<ptrdiff_t>(y) * w;
    uint8_t *out = mean_i + base;
    const int32_t *c = coef + base;
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m128i a = MeanLanes(below, above, c, x, r);
        const __m128i b = MeanLanes(below, above, c, x + 4, r);
        Store8(out + x, _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128()));
    }
    if (x < w) FilterBoxMeanRowScalar(mean_i, itg, coef, w, y, p, r, x, w);
}

void BoxMeanSquaredRow(void *mean_ii, const uint32_t *itg, const int32_t *coef, int32_t w,
                       int32_t y, int32_t p, int32_t r) {
    const uint32_t *below = ItgRow(itg, w, p, y + r);
    const uint32_t *above = ItgRow(itg, w, p, y - r - 1);
    const ptrdiff_t base = static_cast<ptrdiff_t>(y) * w;
    uint8_t *out = static_cast<uint8_t *>(mean_ii) + 2 * base;
    const int32_t *c = coef + base;
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m128i a = Low16(MeanLanes(below, above, c, x, r));
        const __m128i b = Low16(MeanLanes(below, above, c, x + 4, r));
        StoreU(out + 2 * x, _mm_packs_epi32(a, b));
    }
    if (x < w) FilterBoxMeanSquaredRowScalar(mean_ii, itg, coef, w, y, p, r, x, w);
}

// Eight combined pixels as int32 lanes of two vectors, then packed.
inline __m128i Combine8(__m128i in16, __m128i m16, __m128i q16, __m128i e16, __m128i e32) {
    const __m128i v = _mm_sub_epi16(q16, _mm_mullo_epi16(m16, m16));
    const __m128i n_lo = _mm_madd_epi16(_mm_unpacklo_epi16(in16, m16), _mm_unpacklo_epi16(v, e16));
    const __m128i n_hi = _mm_madd_epi16(_mm_unpackhi_epi16(in16, m16), _mm_unpackhi_epi16(v, e16));
    const __m128i d_lo = _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16), e32);
    const __m128i d_hi = _mm_add_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16), e32);
    const __m128i t_lo = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n_lo), _mm_cvtepi32_ps(d_lo)));
    const __m128i t_hi = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n_hi), _mm_cvtepi32_ps(d_hi)));
    return _mm_packs_epi32(t_lo, t_hi);
}

}  // namespace

void FilterIntegralSsse3(uint32_t *itg, const uint8_t *input, int32_t w, int32_t h, int32_t p) {
    for (int32_t y = 0; y < h; ++y) {
        uint32_t *row = ItgRow(itg, w, p, y);
        IntegralRow(row, row - (w + 2 * p), input + static_cast<ptrdiff_t>(y) * w, w);
    }
    FilterIntegralRightPad(itg, w, p, 0, h);
    FilterIntegralBottomPad(itg, w, h, p);
}

void FilterIntegralSquaredSsse3(uint32_t *itg, const uint8_t *input, int32_t w, int32_t h, int32_t p) {
    for (int32_t y = 0; y < h; ++y) {
        uint32_t *row = ItgRow(itg, w, p, y);
        IntegralSquaredRow(row, row - (w + 2 * p), input + static_cast<ptrdiff_t>(y) * w, w);
    }
    FilterIntegralRightPad(itg, w, p, 0, h);
    FilterIntegralBottomPad(itg, w, h, p);
}

void FilterBoxMeanSsse3(uint8_t *mean_i, const uint32_t *itg, const int32_t *coef, int32_t w,
                        int32_t h, int32_t p, int32_t r) {
    for (int32_t y = 0; y < h; ++y) BoxMeanRow(mean_i, itg, coef, w, y, p, r);
}

void FilterBoxMeanSquaredSsse3(void *mean_ii, const uint32_t *itg, const int32_t *coef, int32_t w,
                               int32_t h, int32_t p, int32_t r) {
    for (int32_t y = 0; y < h; ++y) BoxMeanSquaredRow(mean_ii, itg, coef, w, y, p, r);
}

void FilterCombineSsse3(const void *mean_ii, const uint8_t *mean_i, int32_t e, uint8_t *output,
                        const uint8_t *input, ptrdiff_t n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i e16 = _mm_set1_epi16(static_cast<int16_t>(e));
    const __m128i e32 = _mm_set1_epi32(e);
    const uint8_t *q = static_cast<const uint8_t *>(mean_ii);
    ptrdiff_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i in = LoadU(input + i);
        const __m128i m = LoadU(mean_i + i);
        const __m128i lo = Combine8(_mm_unpacklo_epi8(in, zero), _mm_unpacklo_epi8(m, zero),
                                    LoadU(q + 2 * i), e16, e32);
        const __m128i hi = Combine8(_mm_unpackhi_epi8(in, zero), _mm_unpackhi_epi8(m, zero),
                                    LoadU(q + 2 * i + 16), e16, e32);
        StoreU(output + i, _mm_packus_epi16(lo, hi));
    }
    if (i < n) FilterCombineRangeScalar(mean_ii, mean_i, e, output, input, i, n);
}

void FilterGuideSsse3(uint8_t *scratch, const uint8_t *input, uint8_t *output, const int32_t *coef,
                      uint32_t *itg, int32_t w, int32_t h, int32_t r) {
    const FilterScratchLayout s = FilterScratchOf(scratch, w, h);
    const int32_t p = (r + 4) & ~3;
    FilterIntegralSsse3(itg, input, w, h, p);
    FilterBoxMeanSsse3(s.mean_i, itg, coef, w, h, p, r);
    FilterIntegralSquaredSsse3(itg, input, w, h, p);
    FilterBoxMeanSquaredSsse3(s.mean_ii, itg, coef, w, h, p, r);
    FilterCombineSsse3(s.mean_ii, s.mean_i, FilterEpsToUnits(0.01f), output, input,
                       static_cast<ptrdiff_t>(w) * h);
}
