// 16-byte vector forms of the own denoise mode's kernels: block SADs by
// psadbw, two rows a register (half-pixel blocks by pavgb along one axis,
// 16-bit sums along both), squared differences summed across three columns eight pixels a step, and
// bilinear rows by pmaddubsw on interleaved neighbours, sixteen pixels a step.
#include <emmintrin.h>
#include <xmmintrin.h>
#include <tmmintrin.h>

#include "denoise/denoise_kernels.h"

namespace {
// Does the pixel work of motion compensation: scores 8x8 blocks at whole and half-pixel positions,
// sums squared differences of two rows, and builds motion-shifted rows from a reference plane. The
// block scores share one pattern, packing two 8-pixel rows into a register and adding the sums of
// both halves at the end. The row kernels handle what does not fill a vector with scalar code,
// either inline or through the scalar span functions. No state is kept between calls; the row and
// column limits come from the arguments.
inline __m128i TwoRows(const uint8_t *p, ptrdiff_t step) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + step)));
}
}  // namespace

uint32_t DenoiseSad8x8Ssse3(const uint8_t *a, ptrdiff_t a_step, const uint8_t *b, ptrdiff_t b_step) {
    __m128i sum = _mm_setzero_si128();
    for (int32_t r = 0; r < 8; r += 2)
        sum = _mm_add_epi64(sum, _mm_sad_epu8(TwoRows(a + r * a_step, a_step), TwoRows(b + r * b_step, b_step)));
    // Each psadbw leaves one sum per 64-bit half. The whole block totals at most 64 * 255 = 16320,
    // so the low 32 bits of each half hold its full sum.
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
}

// Scores one block against four candidates that share a row step. The rows of a are loaded once
// per step and reused for the four, and out[i] equals the single-block SAD against b[i].
void DenoiseSad8x8X4Ssse3(const uint8_t *a, ptrdiff_t a_step, const uint8_t *const b[4], ptrdiff_t b_step,
                          uint32_t out[4]) {
    __m128i sum[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (int32_t r = 0; r < 8; r += 2) {
        const __m128i x = TwoRows(a + r * a_step, a_step);
        for (int32_t i = 0; i < 4; ++i)
            sum[i] = _mm_add_epi64(sum[i], _mm_sad_epu8(x, TwoRows(b[i] + r * b_step, b_step)));
    }
    for (int32_t i = 0; i < 4; ++i)
        out[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(sum[i]) + _mm_cvtsi128_si32(_mm_srli_si128(sum[i], 8)));
}

// h[j] receives the squared differences of columns j - 1, j and j + 1 of the two rows, overwriting
// h when add is 0 and accumulating onto it otherwise. Scalar spans take column 0 and the tail, so
// the vector loop can read a left neighbour from its first step.
void DenoiseOwnSq3RowSsse3(uint32_t *h, const uint8_t *a, const uint8_t *b, int32_t n, int32_t add) {
    const __m128i zero = _mm_setzero_si128();
    const auto sq = [&](int32_t j) {
        const __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + j)), zero);
        const __m128i y = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + j)), zero);
        // The difference may be negative, but the low 16 bits of its square are exact: -255 gives
        // 65025. As a signed lane that would be negative, so the squares must be widened with
        // zeros, not by sign.
        const __m128i d = _mm_sub_epi16(x, y);
        return _mm_mullo_epi16(d, d);  // at most 255^2: unsigned 16 bits
    };
    DenoiseOwnSq3SpanScalar(h, a, b, n, add, 0, 1);
    int32_t j = 1;
    // Columns j - 1 .. j + 8 read.
    for (; j + 9 <= n; j += 8) {
        // Three unaligned loads give the left, middle and right squares for the same eight
        // outputs. Their sum reaches 3 * 65025 = 195075, which needs the 32-bit lanes below.
        const __m128i l = sq(j - 1), m = sq(j), r = sq(j + 1);
        __m128i lo = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(l, zero), _mm_unpacklo_epi16(m, zero)),
                                   _mm_unpacklo_epi16(r, zero));
        __m128i hi = _mm_add_epi32(_mm_add_epi32(_mm_unpackhi_epi16(l, zero), _mm_unpackhi_epi16(m, zero)),
                                   _mm_unpackhi_epi16(r, zero));
        __m128i *o = reinterpret_cast<__m128i *>(h + j);
        if (add != 0) {
            lo = _mm_add_epi32(lo, _mm_loadu_si128(o));
            hi = _mm_add_epi32(hi, _mm_loadu_si128(o + 1));
        }
        _mm_storeu_si128(o, lo);
        _mm_storeu_si128(o + 1, hi);
    }
    // Starts where the vector loop stopped. With n = 16 the loop writes columns 1 to 8 and this
    // call takes 9 to 15; with n below 10 the loop does not run and this call starts at column 1.
    DenoiseOwnSq3SpanScalar(h, a, b, n, add, j, n);
}

namespace {
inline __m128i Load8(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline __m128i Load4(const uint8_t *p) {
    int32_t v;
    // Reads exactly four bytes with no alignment demand; the register's other bytes become zero.
    __builtin_memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// Row r of the half-pixel block at p, in the low 8 bytes.
inline __m128i HalfRow(const uint8_t *p, ptrdiff_t step, int32_t fx, int32_t fy) {
    // A nonzero fx mixes in the column to the right, so nine columns are read, and a nonzero fy
    // mixes in the row below. With both zero neither neighbour is touched.
    if (fx == 0 && fy == 0) return Load8(p);
    if (fy == 0) return _mm_avg_epu8(Load8(p), Load8(p + 1));
    if (fx == 0) return _mm_avg_epu8(Load8(p), Load8(p + step));
    // Averaging two pavgb results would round up twice: pixels 0, 0, 0 and 1 would give 1, while
    // (1 + 2) >> 2 gives 0. Summing in 16 bits rounds once, and the largest sum, 1022, fits
    // easily.
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_add_epi16(_mm_unpacklo_epi8(Load8(p), zero), _mm_unpacklo_epi8(Load8(p + 1), zero));
    const __m128i bottom = _mm_add_epi16(_mm_unpacklo_epi8(Load8(p + step), zero),
                                         _mm_unpacklo_epi8(Load8(p + step + 1), zero));
    const __m128i sum = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(top, bottom), _mm_set1_epi16(2)), 2);
    return _mm_packus_epi16(sum, sum);
}
}  // namespace

// With fy set, the block's last row also reads row 8 of p, so nine rows must be readable there.
uint32_t DenoiseOwnHalfSadSsse3(const uint8_t *a, ptrdiff_t a_step, const uint8_t *p, ptrdiff_t p_step, int32_t fx,
                                int32_t fy) {
    __m128i sum = _mm_setzero_si128();
    for (int32_t r = 0; r < 8; r += 2) {
        const __m128i b = _mm_unpacklo_epi64(HalfRow(p + r * p_step, p_step, fx, fy),
                                             HalfRow(p + (r + 1) * p_step, p_step, fx, fy));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(TwoRows(a + r * a_step, a_step), b));
    }
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
}

// Scores the four half-pixel neighbours of p in one pass: out[0] is half a pixel left, out[1]
// right, out[2] up and out[3] down. It reads rows -1 to 8 and columns -1 to 8 around p, so the
// caller must keep that border inside the plane.
void DenoiseOwnHalfSadAxesSsse3(const uint8_t *a, ptrdiff_t a_step, const uint8_t *p, ptrdiff_t p_step,
                                uint32_t out[4]) {
    __m128i sum[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    // Two rows a step: the pixels left of, at and right of each, the rows
    // above and below.
    const auto two = [p_step](const uint8_t *q) { return _mm_unpacklo_epi64(Load8(q), Load8(q + p_step)); };
    __m128i above = two(p - p_step);  // rows r - 1 and r
    for (int32_t r = 0; r < 8; r += 2) {
        const uint8_t *q = p + r * p_step;
        const __m128i centre = two(q);
        const __m128i below = two(q + p_step);
        const __m128i block = TwoRows(a + r * a_step, a_step);
        sum[0] = _mm_add_epi64(sum[0], _mm_sad_epu8(block, _mm_avg_epu8(two(q - 1), centre)));
        sum[1] = _mm_add_epi64(sum[1], _mm_sad_epu8(block, _mm_avg_epu8(centre, two(q + 1))));
        sum[2] = _mm_add_epi64(sum[2], _mm_sad_epu8(block, _mm_avg_epu8(above, centre)));
        sum[3] = _mm_add_epi64(sum[3], _mm_sad_epu8(block, _mm_avg_epu8(centre, below)));
        // The next step's centre starts two rows lower, so its rows above are the ones just loaded
        // as below. This saves a load per step and relies on r advancing by exactly 2.
        above = below;  // rows r + 1 and r + 2
    }
    for (int32_t i = 0; i < 4; ++i)
        out[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(sum[i]) + _mm_cvtsi128_si32(_mm_srli_si128(sum[i], 8)));
}

namespace {
// One span's bilinear mix, row after row: its weights held in registers.
struct SpanMix {
    // Held as a pointer, not copied, so the weights must outlive this object; the scalar tail of
    // Row reads them.
    const uint8_t *w;  // the four weights, summing to 2^shift
    int32_t shift;
    // The left weight sits in the low byte and the right one in the high byte, matching the order
    // in which Row interleaves each pixel with its right neighbour.
    __m128i w_top;     // each pixel's pair (pixel, right neighbour) of weights, upper row
    __m128i w_bottom;  // the same, lower row
    // Half of 2^shift, for rounding to nearest; shift must be at least 1.
    __m128i rnd;
    __m128i count;
    SpanMix(const uint8_t weights[4], int32_t bits)
        : w(weights),
          shift(bits),
          w_top(_mm_set1_epi16(static_cast<int16_t>(w[0] | (w[1] << 8)))),
          w_bottom(_mm_set1_epi16(static_cast<int16_t>(w[2] | (w[3] << 8)))),
          rnd(_mm_set1_epi16(static_cast<int16_t>(1 << (shift - 1)))),
          count(_mm_cvtsi32_si128(shift)) {}
    // Eight pixels from the interleaved pairs of both rows.
    __m128i Eight(__m128i top, __m128i bottom) const {
        // pmaddubsw takes its first operand as unsigned and its second as signed, so pixels go
        // first and weights must stay below 128. With shift 4 and weights 4, 4, 4, 4, pixels 10,
        // 20, 30, 40 give 400 + 8 = 408, and 408 >> 4 = 25.
        const __m128i v = _mm_add_epi16(
            _mm_add_epi16(_mm_maddubs_epi16(top, w_top), _mm_maddubs_epi16(bottom, w_bottom)), rnd);
        return _mm_srl_epi16(v, count);
    }
    // d[i] for i < n: p0 and p1 at the span's first read column of its two
    // rows, reads inside the plane (the weights sum to 2^shift, both below 2^5).
    void Row(uint8_t *d, const uint8_t *p0, const uint8_t *p1, int32_t n) const {
        // The steps shrink from 16 to 8 to 4 to 1 so that no more than n + 1 columns of each row
        // are read and exactly n bytes written. For n = 30 they cover 16, 8, 4 and 2 pixels.
        int32_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p0 + i));
            const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p0 + i + 1));
            const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p1 + i));
            const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p1 + i + 1));
            // The low and high unpacks hold pixels 0-7 and 8-15, and the pack puts them back in
            // order. It does not clip, since a rounded mean of bytes is at most 255.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i),
                             _mm_packus_epi16(Eight(_mm_unpacklo_epi8(a0, a1), _mm_unpacklo_epi8(b0, b1)),
                                              Eight(_mm_unpackhi_epi8(a0, a1), _mm_unpackhi_epi8(b0, b1))));
        }
        for (; i + 8 <= n; i += 8) {
            const __m128i s = Eight(_mm_unpacklo_epi8(Load8(p0 + i), Load8(p0 + i + 1)),
                                    _mm_unpacklo_epi8(Load8(p1 + i), Load8(p1 + i + 1)));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(d + i), _mm_packus_epi16(s, s));
        }
        for (; i + 4 <= n; i += 4) {
            const __m128i s = Eight(_mm_unpacklo_epi8(Load4(p0 + i), Load4(p0 + i + 1)),
                                    _mm_unpacklo_epi8(Load4(p1 + i), Load4(p1 + i + 1)));
            const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(s, s));
            __builtin_memcpy(d + i, &four, 4);
        }
        // Same sum, rounding and shift as the vector lanes, so a pixel's value does not depend on
        // which loop reaches it.
        const int32_t half = 1 << (shift - 1);
        for (; i < n; ++i)
            d[i] = static_cast<uint8_t>((w[0] * p0[i] + w[1] * p0[i + 1] + w[2] * p1[i] + w[3] * p1[i + 1] + half) >>
                                        shift);
    }
};

// d[i] = p[i] for i < n (spans are short: copied inline).
void Copy(uint8_t *d, const uint8_t *p, int32_t n) {
    int32_t j = 0;
    for (; j + 8 <= n; j += 8) _mm_storel_epi64(reinterpret_cast<__m128i *>(d + j), Load8(p + j));
    for (; j + 4 <= n; j += 4) __builtin_memcpy(d + j, p + j, 4);
    for (; j < n; ++j) d[j] = p[j];
}
}  // namespace

// Fills count rows of d, where row r stands for plane row y + r, one span at a time. Each span
// reads the plane displaced by (ix, iy) and mixes four neighbours by its weights. Rows outside the
// plane are replaced by the nearest one.
void DenoiseOwnCompensateRowsSsse3(uint8_t *d, ptrdiff_t d_step, const uint8_t *plane, ptrdiff_t step, int32_t rows,
                                   int32_t cols, int32_t y, int32_t count, const DenoiseOwnSpan *spans, int32_t n,
                                   int32_t shift) {
    const int32_t whole = 1 << shift;
    // With rows = 100, a request for row 101 gives 99 and one for -2 gives 0.
    const auto held = [rows](int32_t r) { return r < 0 ? 0 : r >= rows ? rows - 1 : r; };
    for (int32_t i = 0; i < n; ++i) {
        const DenoiseOwnSpan &sp = spans[i];
        const int32_t len = sp.x1 - sp.x0;
        uint8_t *dr = d + sp.x0;
        // The path below clamps rows but not columns, so spans flagged here go row by row to the
        // scalar form, which is given the plane's width.
        if (sp.edge != 0) {
            for (int32_t r = 0; r < count; ++r)
                DenoiseOwnSpanMoveScalar(d + r * d_step, plane, step, rows, cols, y + r, sp, shift);
            continue;
        }
        const uint8_t *col = plane + sp.x0 + sp.ix;
        // Mixing row r also reads row r + 1, so count + 1 rows are needed from top on. That is why
        // the test below demands top + count < rows, not <=.
        const int32_t top = y + sp.iy;
        // Every row read inside the plane: the rows follow each other.
        const bool inside = top >= 0 && top + count < rows;
        const auto row = [&](int32_t r) {
            return col + static_cast<ptrdiff_t>(inside ? top + r : held(top + r)) * step;
        };
        // The weights sum to 2^shift, so a first weight of that size leaves the others zero and
        // the mix is a plain copy. It reads neither the extra column nor the extra row.
        if (sp.w[0] == whole) {
            for (int32_t r = 0; r < count; ++r, dr += d_step) Copy(dr, row(r), len);
            continue;
        }
        // Built once per span, so its rows share the prepared weight registers. Near the top or
        // bottom, row(r) and row(r + 1) may clamp to the same plane row, which leaves just the
        // horizontal mix.
        const SpanMix mix(sp.w, shift);
        for (int32_t r = 0; r < count; ++r, dr += d_step) mix.Row(dr, row(r), row(r + 1), len);
    }
}
