// Row code of the guided filter's vector forms, included by each vector file
// (box_filter_ssse3.cpp, box_filter_avx2.cpp) and compiled there at that
// file's instruction level. Everything here has internal linkage, so no copy
// built for a higher level can stand in for another file's.
//
// A vector file supplies a `Rows` type with static row kernels of its own
// width:
//   Integral(row, prev, in, w, p), IntegralSquared(...)   one integral row
//                                        and its right pad (RowsIntegral)
//   Mean(mean_row, below, above, coef_row, w, r)         box mean, 8-bit
//   MeanSquared(mean_row_bytes, below, above, coef_row, w, r)   16-bit
//   Combine(mean_ii_bytes, mean_i, e, output, input, n)  n pixels
//   MeanSquaredCombine(output_row, mean_i_row, input_row, below, above,
//                      coef_row, w, r, e)   box mean of squares, combined
// (`below` / `above` point at data column 0 of the integral rows y + r and
// y - r - 1) and gets from here the integral rows, the whole-plane passes and
// the fused filter.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "filter/filter_kernels.h"

namespace {

inline __m128i RowsLoadU(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline void RowsStoreU(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }

// Data column 0 of itg row p + j (j may be -p .. h + p - 1).
inline uint32_t *RowsItgRow(uint32_t *itg, int32_t w, int32_t p, int32_t j) {
    return itg + static_cast<ptrdiff_t>(p + j) * (w + 2 * p) + p;
}
inline const uint32_t *RowsItgRow(const uint32_t *itg, int32_t w, int32_t p, int32_t j) {
    return itg + static_cast<ptrdiff_t>(p + j) * (w + 2 * p) + p;
}

// One data row of the integral image, row[x] = sum(in[0..x]) + prev[x], then
// its right pad (p copies of row[w - 1]). Eight pixels per step: widened to
// 16 bits, prefix-summed in the register, widened to 32 bits and added to the
// running sum of the row so far.
//
// `x` and `run`: a wider form that did the row's first x pixels hands over
// there with the row's sum so far.
inline void RowsIntegral(uint32_t *row, const uint32_t *prev, const uint8_t *in, int32_t w, int32_t p, int32_t x = 0,
                         uint32_t run = 0) {
    const __m128i zero = _mm_setzero_si128();
    __m128i carry = _mm_set1_epi32(FilterAsSigned(run));
    for (; x + 8 <= w; x += 8) {
        __m128i s = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + x)), zero);
        s = _mm_add_epi16(s, _mm_slli_si128(s, 2));
        s = _mm_add_epi16(s, _mm_slli_si128(s, 4));
        s = _mm_add_epi16(s, _mm_slli_si128(s, 8));
        const __m128i lo = _mm_add_epi32(_mm_unpacklo_epi16(s, zero), carry);
        const __m128i hi = _mm_add_epi32(_mm_unpackhi_epi16(s, zero), carry);
        carry = _mm_shuffle_epi32(hi, 0xFF);
        RowsStoreU(row + x, _mm_add_epi32(lo, RowsLoadU(prev + x)));
        RowsStoreU(row + x + 4, _mm_add_epi32(hi, RowsLoadU(prev + x + 4)));
    }
    run = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
    for (; x < w; ++x) {
        run += in[x];
        row[x] = run + prev[x];
    }
    const uint32_t last = row[w - 1];
    for (int32_t k = 0; k < p; ++k) row[w + k] = last;
}

// The same with squared pixels (0..65025), prefix-summed in 32 bits.
inline void RowsIntegralSquared(uint32_t *row, const uint32_t *prev, const uint8_t *in, int32_t w, int32_t p,
                                int32_t x = 0, uint32_t run = 0) {
    const __m128i zero = _mm_setzero_si128();
    __m128i carry = _mm_set1_epi32(FilterAsSigned(run));
    for (; x + 8 <= w; x += 8) {
        const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + x)), zero);
        const __m128i sq = _mm_mullo_epi16(b, b);  // unsigned 16-bit squares
        __m128i lo = _mm_unpacklo_epi16(sq, zero);
        __m128i hi = _mm_unpackhi_epi16(sq, zero);
        lo = _mm_add_epi32(lo, _mm_slli_si128(lo, 4));
        hi = _mm_add_epi32(hi, _mm_slli_si128(hi, 4));
        lo = _mm_add_epi32(lo, _mm_slli_si128(lo, 8));
        hi = _mm_add_epi32(hi, _mm_slli_si128(hi, 8));
        lo = _mm_add_epi32(lo, carry);
        hi = _mm_add_epi32(hi, _mm_shuffle_epi32(lo, 0xFF));
        carry = _mm_shuffle_epi32(hi, 0xFF);
        RowsStoreU(row + x, _mm_add_epi32(lo, RowsLoadU(prev + x)));
        RowsStoreU(row + x + 4, _mm_add_epi32(hi, RowsLoadU(prev + x + 4)));
    }
    run = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
    for (; x < w; ++x) {
        const uint32_t v = in[x];
        run += v * v;
        row[x] = run + prev[x];
    }
    const uint32_t last = row[w - 1];
    for (int32_t k = 0; k < p; ++k) row[w + k] = last;
}

template <class Rows, bool kSquared>
void RowsIntegralPlane(uint32_t *itg, const uint8_t *input, int32_t w, int32_t h, int32_t p) {
    for (int32_t y = 0; y < h; ++y) {
        uint32_t *row = RowsItgRow(itg, w, p, y);
        const uint8_t *in = input + static_cast<ptrdiff_t>(y) * w;
        if (kSquared) {
            Rows::IntegralSquared(row, row - (w + 2 * p), in, w, p);
        } else {
            Rows::Integral(row, row - (w + 2 * p), in, w, p);
        }
    }
    FilterIntegralBottomPad(itg, w, h, p);
}

template <class Rows, bool kSquared>
void RowsBoxMeanPlane(uint8_t *mean, const uint32_t *itg, const int32_t *coef, int32_t w, int32_t h, int32_t p,
                      int32_t r) {
    for (int32_t y = 0; y < h; ++y) {
        const ptrdiff_t base = static_cast<ptrdiff_t>(y) * w;
        const uint32_t *below = RowsItgRow(itg, w, p, y + r);
        const uint32_t *above = RowsItgRow(itg, w, p, y - r - 1);
        if (kSquared) {
            Rows::MeanSquared(mean + 2 * base, below, above, coef + base, w, r);
        } else {
            Rows::Mean(mean + base, below, above, coef + base, w, r);
        }
    }
}

// The whole filter, fused row by row so that the integral rows a box mean
// reads are still in cache and the count map is read once, with the values
// of the separate passes. Output row y - r is made as soon as integral row y
// is in: its box mean, its box mean of squares and at once its combination
// (the means of squares are never stored). A window row above the plane
// reads the zero top pad (itg row 0), one below it the last row, as the
// bottom pad would give.
//
// The integral of squares is built in itg's full layout, so itg ends as the
// separate passes leave it. The integral of the plane needs only the 2r + 2
// rows a window reaches: it is kept in a ring of rows laid out like itg's
// (zero left pad, data, right pad), placed in the scratch area where the
// scalar form keeps mean_ii. When the ring does not fit there (small planes),
// the integral of the plane goes first through a ring in itg's own first data
// rows, which the integral of squares then rewrites.
template <class Rows>
void RowsGuideFused(uint8_t *scratch, const uint8_t *input, uint8_t *output, const int32_t *coef, uint32_t *itg,
                    int32_t w, int32_t h, int32_t r, int32_t e) {
    const FilterScratchLayout s = FilterScratchOf(scratch, w, h);
    const int32_t p = FilterPad(r);
    const ptrdiff_t row_len = w + 2 * p;
    const ptrdiff_t pixels = static_cast<ptrdiff_t>(w) * h;
    const uint32_t *zero_row = itg + p;  // itg row 0 lies in the top pad
    const int32_t ring = h < 2 * r + 2 ? h : 2 * r + 2;

    // The ring in the scratch area: 16-byte aligned, inside the 2*W*H bytes
    // after mean_i.
    const ptrdiff_t ring_offset = (pixels + 15) & ~static_cast<ptrdiff_t>(15);
    const bool ring_in_scratch = static_cast<int64_t>(ring) * row_len * 4 <=
                                 static_cast<int64_t>(3) * pixels - ring_offset;
    uint32_t *ring_base = ring_in_scratch ? reinterpret_cast<uint32_t *>(s.mean_i + ring_offset) : itg;
    if (ring_in_scratch) {
        for (int32_t k = 0; k < ring; ++k) {
            uint32_t *row = ring_base + k * row_len;
            for (int32_t i = 0; i < p; ++i) row[i] = 0;
        }
    }
    // Data column 0 of ring row j (in itg the ring starts at data row 0).
    const ptrdiff_t ring_first = ring_in_scratch ? 0 : p;
    auto ring_row = [&](int32_t j) -> uint32_t * { return ring_base + (ring_first + j % ring) * row_len + p; };
    auto ring_read = [&](int32_t j) -> const uint32_t * {
        if (j < 0) return zero_row;
        return ring_row(j < h ? j : h - 1);
    };
    auto full_read = [&](int32_t j) -> const uint32_t * {
        if (j < 0) return zero_row;
        return RowsItgRow(itg, w, p, j < h ? j : h - 1);
    };
    auto mean_row = [&](int32_t yo) {
        const ptrdiff_t base = static_cast<ptrdiff_t>(yo) * w;
        Rows::Mean(s.mean_i + base, ring_read(yo + r), ring_read(yo - r - 1), coef + base, w, r);
    };
    auto squared_row = [&](int32_t yo) {
        const ptrdiff_t base = static_cast<ptrdiff_t>(yo) * w;
        Rows::MeanSquaredCombine(output + base, s.mean_i + base, input + base, full_read(yo + r), full_read(yo - r - 1),
                                 coef + base, w, r, e);
    };

    if (!ring_in_scratch) {
        for (int32_t y = 0; y < h + r; ++y) {
            if (y < h) Rows::Integral(ring_row(y), ring_read(y - 1), input + static_cast<ptrdiff_t>(y) * w, w, p);
            if (y >= r) mean_row(y - r);
        }
    }
    for (int32_t y = 0; y < h + r; ++y) {
        if (y < h) {
            const uint8_t *in = input + static_cast<ptrdiff_t>(y) * w;
            if (ring_in_scratch) Rows::Integral(ring_row(y), ring_read(y - 1), in, w, p);
            Rows::IntegralSquared(RowsItgRow(itg, w, p, y), full_read(y - 1), in, w, p);
        }
        if (y >= r) {
            if (ring_in_scratch) mean_row(y - r);
            squared_row(y - r);
        }
    }
    FilterIntegralBottomPad(itg, w, h, p);
}

// Columns [x, w) of an output row of the one-sweep filter, in the scalar form
// (mean_row: the row's place in the mean plane, used as the span's store).
inline void RowsGuideTail(uint8_t *out, uint8_t *mean_row, const uint32_t *below, const uint32_t *above,
                          const uint32_t *below_sq, const uint32_t *above_sq, const int32_t *c, const uint8_t *in,
                          int32_t r, int32_t e, int32_t x, int32_t w) {
    if (x >= w) return;
    FilterBoxMeanSpanScalar(mean_row, below, above, c, r, x, w);
    FilterMeanSquaredCombineSpanScalar(out, mean_row, in, below_sq, above_sq, c, r, e, x, w);
}

// ---------------------------------------------------------------------------
// The whole filter in one sweep. Both integral images are kept in rings of
// the 2r + 2 rows a window reaches, in the scratch area, each row laid out
// like itg's (zero left pad, data, right pad): integral row y of the plane
// and of its squares is made from one load of the input row, and output row
// y - r at once from the four ring rows around it, with both box means and
// the combination in registers (no mean plane is stored, the count map is
// read once). itg still ends holding the integral of squares in its full
// layout: each ring row of squares, right pad included, is copied there with
// stores that bypass the cache (nothing in the sweep reads itg back), and the
// bottom pad rows repeat the last one. Window rows above the plane read the
// zero top pad (itg row 0); rows below it the last row, as the bottom pad
// would give.
//
// A vector file supplies a `Sweep` type:
//   kRingAlign                       alignment of the rings in the scratch area
//   IntegralRows(row, prev, row_sq, prev_sq, in, w, p)   both integral rows
//                                    of one input row, right pads included
//   Stream(dst, src, n), Fence()     the cache-bypassing copy and its fence
//   Output(out, mean_row, below, above, below_sq, above_sq, coef_row, in, w,
//          r, e)                     one output row
// The window counts are not read from coef (which BoxCountMap made, and so
// holds rows(y) * cols(x)): each output row's counts are made in the scratch
// area from the counts of its columns, so that the sweep streams no count map
// through memory (4 bytes a pixel, most of its reads on frames that leave
// the cache).
// Returns false (nothing done) when the two rings and the counts do not fit
// the scratch area after the mean plane.
template <class Sweep>
bool RowsGuideRings(uint8_t *scratch, const uint8_t *input, uint8_t *output, const int32_t *, uint32_t *itg, int32_t w,
                    int32_t h, int32_t r, int32_t e) {
    const FilterScratchLayout s = FilterScratchOf(scratch, w, h);
    const int32_t p = FilterPad(r);
    const ptrdiff_t row_len = w + 2 * p;
    const ptrdiff_t pixels = static_cast<ptrdiff_t>(w) * h;
    const int32_t ring = h < 2 * r + 2 ? h : 2 * r + 2;
    const ptrdiff_t ring_offset = (pixels + Sweep::kRingAlign - 1) & ~(Sweep::kRingAlign - 1);
    const int64_t ring_words = static_cast<int64_t>(2) * ring * row_len;
    if ((ring_words + 2 * static_cast<int64_t>(w)) * 4 > static_cast<int64_t>(3) * pixels - ring_offset) return false;
    uint32_t *const ring_i = reinterpret_cast<uint32_t *>(s.mean_i + ring_offset);
    uint32_t *const ring_sq = ring_i + static_cast<ptrdiff_t>(ring) * row_len;
    // The clipped window's extent along a row or a column (BoxCountMap's).
    auto span = [r](int32_t i, int32_t n) { return (i < r ? i : r) + (n - 1 - i < r ? n - 1 - i : r) + 1; };
    int32_t *const col_counts = reinterpret_cast<int32_t *>(ring_i + ring_words);
    int32_t *const row_counts = col_counts + w;
    for (int32_t x = 0; x < w; ++x) col_counts[x] = span(x, w);
    for (int32_t k = 0; k < ring; ++k) {
        for (int32_t i = 0; i < p; ++i) {
            ring_i[k * row_len + i] = 0;
            ring_sq[k * row_len + i] = 0;
        }
    }
    const uint32_t *zero_row = itg + p;  // itg row 0 lies in the top pad
    auto ring_row = [&](uint32_t *base, int32_t j) { return base + (j % ring) * row_len + p; };
    auto ring_read = [&](uint32_t *base, int32_t j) -> const uint32_t * {
        if (j < 0) return zero_row;
        return ring_row(base, j < h ? j : h - 1);
    };
    for (int32_t y = 0; y < h + r; ++y) {
        if (y < h) {
            uint32_t *row_sq = ring_row(ring_sq, y);
            Sweep::IntegralRows(ring_row(ring_i, y), ring_read(ring_i, y - 1), row_sq, ring_read(ring_sq, y - 1),
                                input + static_cast<ptrdiff_t>(y) * w, w, p);
            Sweep::Stream(RowsItgRow(itg, w, p, y), row_sq, w + p);
        }
        if (y < r) continue;
        const int32_t yo = y - r;
        const ptrdiff_t base = static_cast<ptrdiff_t>(yo) * w;
        const int32_t rows = span(yo, h);
        for (int32_t x = 0; x < w; ++x) row_counts[x] = rows * col_counts[x];
        Sweep::Output(output + base, s.mean_i + base, ring_read(ring_i, yo + r), ring_read(ring_i, yo - r - 1),
                      ring_read(ring_sq, yo + r), ring_read(ring_sq, yo - r - 1), row_counts, input + base, w, r, e);
    }
    const uint32_t *last = ring_row(ring_sq, h - 1);
    for (int32_t k = 0; k < p; ++k) Sweep::Stream(RowsItgRow(itg, w, p, h + k), last, w + p);
    Sweep::Fence();
    return true;
}

}  // namespace
