// Scalar forms of the denoise row kernels: the stages' arithmetic pixel by
// pixel. They are the reference the vector forms are held to.
#include "denoise/denoise_kernels.h"

#include <cstring>

#include "denoise/denoise_maincall.h"

namespace {
// Bytes are widened to int32_t before the subtraction, so it cannot wrap: 3 and 250 give 247.
inline int32_t AbsDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }
}  // namespace

// Reads columns j0 - 1 to j1 of all three rows, so the range must stay one column inside the image
// on both sides.
uint64_t DenoiseNoiseSpanScalar(const uint8_t *r0, const uint8_t *r1, const uint8_t *r2, int32_t j0, int32_t j1) {
    // The sum of squares is exact in 64 bits; the estimate's double sum of
    // the same squares is exact too (far below 2^53), so both agree.
    uint64_t sum = 0;
    for (int32_t j = j0; j < j1; ++j) {
        // The weights are 1 -2 1, -2 4 -2, 1 -2 1: flat areas and even ramps give 0, and a lone
        // centre pixel 10 above its surroundings gives 40. |v| is at most 8 * 255 = 2040, so v * v
        // fits in 32 bits.
        const int32_t v = (r0[j - 1] - 2 * r0[j] + r0[j + 1]) - 2 * (r1[j - 1] - 2 * r1[j] + r1[j + 1]) +
                          (r2[j - 1] - 2 * r2[j] + r2[j + 1]);
        sum += static_cast<uint64_t>(v * v);
    }
    return sum;
}

// The first and last columns lack a neighbour and are left out; a width below 3 gives 0.
uint64_t DenoiseNoiseRowScalar(const uint8_t *r0, const uint8_t *r1, const uint8_t *r2, int32_t w) {
    return DenoiseNoiseSpanScalar(r0, r1, r2, 1, w - 1);
}

// A sum is at most 16 * 255 = 4080, the bound on which the motion energy's range rests.
void DenoiseBlockSumsScalar(int32_t *sums, const uint8_t *p, ptrdiff_t step, int32_t nb) {
    for (int32_t b = 0; b < nb; ++b) {
        int32_t sum = 0;
        for (int32_t r = 0; r < 4; ++r)
            for (int32_t c = 0; c < 4; ++c) sum += p[r * step + 4 * b + c];
        sums[b] = sum;
    }
}

// Only ever sets mask bytes, so the caller must have initialised the mask, and earlier marks
// survive. The energy adds nine values of at most 4080^2, about 150 million, which fits in
// int32_t.
int32_t DenoiseBlockMotionSpanScalar(uint8_t *mask, const int32_t *up, const int32_t *mid, const int32_t *down,
                                     int32_t b0, int32_t b1, int32_t threshold) {
    int32_t moving = 0;
    for (int32_t b = b0; b < b1; ++b) {
        int32_t energy = 0;
        for (int32_t c = b - 1; c <= b + 1; ++c) energy += up[c] + mid[c] + down[c];
        if (energy > threshold) {
            std::memset(mask + 4 * b, 255, 4);
            ++moving;
        }
    }
    return moving;
}

// Blocks 0 and nb - 1 have no neighbour on one side and are never marked; fewer than three blocks
// return 0.
int32_t DenoiseBlockMotionScalar(uint8_t *mask, const int32_t *up, const int32_t *mid, const int32_t *down, int32_t nb,
                                 int32_t threshold) {
    return DenoiseBlockMotionSpanScalar(mask, up, mid, down, 1, nb - 1, threshold);
}

void DenoiseTemporalRowScalar(const DenoiseTemporalRow *row) {
    // A copy, which the byte stores cannot alias.
    const DenoiseTemporalRow r = *row;
    // Widening the float weights first makes the blend below run in double; doing it in float
    // could change the truncated result.
    const double w = r.w;
    const double beta = r.beta;
    for (int32_t j = r.x0; j < r.x1; ++j) {
        if (r.mask[j] == 255) {
            r.out[j] = r.cur[j];
            continue;
        }
        // The mask test comes first, so a kDenoiseMaskNext pixel ignores the prior frame. With cur
        // 100, prior 130 and prior_limit 20 the prior is also rejected; next 103 within a
        // next_limit of 5 then gives (100 + 103 + 1) >> 1 = 102.
        if (r.mask[j] == kDenoiseMaskNext || AbsDiff(r.cur[j], r.prior[j]) > r.prior_limit) {
            const bool near = AbsDiff(r.cur[j], r.next[j]) <= r.next_limit;
            r.out[j] = near ? static_cast<uint8_t>((r.cur[j] + r.next[j] + 1) >> 1) : r.cur[j];
            continue;
        }
        // Each correction term is an integer division truncated on its own, so the five cannot be
        // merged into one fraction. For prior 100 and both other frames at 110, a term is -640 /
        // 640 = -1, which raises the pixel by 1.
        const double v = w * r.prior[j] + beta * r.cur[j] - TemporalCorrection(&r, j);
        // Truncation is toward zero and the clamp must come before the byte cast, or 256 would
        // wrap to 0.
        const int32_t t = static_cast<int32_t>(v);
        r.out[j] = static_cast<uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
    }
}

// Reads two rows and two columns on each side. dst must not be a row of the window: later pixels
// would then read filtered values.
void DenoiseBilateralSpanScalar(uint8_t *dst, const uint8_t *src, ptrdiff_t step, int32_t j0, int32_t j1) {
    for (int32_t j = j0; j < j1; ++j) {
        const int32_t g = src[j];
        // The sums need the unsigned range: in a flat window of 255 the spatial weights total 716,
        // and 716 * 16384 * 255 is about 2.99 billion, above the int32_t limit.
        uint32_t sum = 0;
        uint32_t wsum = 0;
        for (int32_t dy = -2; dy <= 2; ++dy) {
            const uint8_t *row = src + dy * step + j;
            for (int32_t dx = -2; dx <= 2; ++dx) {
                const int32_t v = row[dx];
                const uint32_t wt = static_cast<uint32_t>(kBilateralSpace[dy + 2][dx + 2]) *
                                    kBilateralRange[AbsDiff(v, g)];
                sum += wt * static_cast<uint32_t>(v);
                wsum += wt;
            }
        }
        // The centre's difference is 0 and its weight is nonzero, so wsum is never 0.
        const uint32_t mean = sum / wsum;
        dst[j] = static_cast<uint8_t>(mean > 255 ? 255 : mean);
    }
}

// The two outer columns at each end of dst are not written; the caller has to fill them.
void DenoiseBilateralRowScalar(uint8_t *dst, const uint8_t *src, ptrdiff_t step, int32_t w) {
    DenoiseBilateralSpanScalar(dst, src, step, 2, w - 2);
}

namespace {
// The sums of a non-local-means window: over the 24 other pixels n of the
// 5x5 window around c, weight(PatchDistance of n's patch to c's) times n,
// the weights, and the largest weight (which the centre takes).
struct NlmSums {
    int32_t sum = 0;
    int32_t wsum = 0;
    int32_t max_w = 0;
    // The window's mean, the centre weighted as its closest neighbour;
    // meaningful where wsum > 0.
    uint8_t Mean(int32_t centre) const { return static_cast<uint8_t>((sum + max_w * centre) / (wsum + max_w)); }
};

template <typename Weight>
NlmSums NlmWindow(const uint8_t *c, ptrdiff_t step, Weight weight) {
    NlmSums s;
    for (int32_t dy = -2; dy <= 2; ++dy) {
        for (int32_t dx = -2; dx <= 2; ++dx) {
            // The centre is skipped because its distance to itself is 0, which would give it that
            // distance's weight instead of its closest neighbour's.
            if (dy == 0 && dx == 0) continue;
            const uint8_t *n = c + dy * step + dx;
            const int32_t wt = weight(PatchDistance(n, c, step));
            // Suppose only two neighbours weigh anything, 10 for value 100 and 30 for value 120,
            // around a centre of 90. Then sum is 4600, wsum 40 and max_w 30, and Mean gives (4600
            // + 2700) / 70 = 104.
            if (wt > s.max_w) s.max_w = wt;
            s.sum += wt * n[0];
            s.wsum += wt;
        }
    }
    return s;
}
}  // namespace

// Works in place, so the window includes neighbours already smoothed. Distances run from 0 to 255,
// and weights must have an entry for each.
void NlmPixel(uint8_t *img, ptrdiff_t step, const int32_t *weights) {
    const NlmSums s = NlmWindow(img, step, [weights](int32_t d) { return weights[d]; });
    // When every weight is 0 the division would be by zero, so the pixel is left alone.
    if (s.wsum + s.max_w > 0) *img = s.Mean(img[0]);
}

uint8_t NlmGhostFreePixel(const uint8_t *src, ptrdiff_t step, const uint8_t *table) {
    const NlmSums s = NlmWindow(src, step, [table](int32_t d) {
        // Patch distances reach 255 but the table has 64 entries: a distance of 100 reads entry
        // 63.
        return static_cast<int32_t>(table[d < kNlmGhostFreeDistances ? d : kNlmGhostFreeDistances - 1]);
    });
    return s.wsum > 0 ? s.Mean(src[0]) : src[0];
}

// Since src is never written, the result of a pixel does not depend on the order of the columns.
void DenoiseNlmGhostFreeRowScalar(uint8_t *dst, const uint8_t *src, ptrdiff_t step, const uint8_t *mask, int32_t x0,
                                  int32_t x1, const uint8_t *table) {
    for (int32_t j = x0; j < x1; ++j) dst[j] = mask[j] == 255 ? NlmGhostFreePixel(src + j, step, table) : src[j];
}

void DenoiseNlmRowScalar(uint8_t *img, ptrdiff_t step, const uint8_t *mask, int32_t x0, int32_t x1,
                         const int32_t *weights) {
    // Left to right is part of the result: each pixel sees the new values of those before it, so
    // reordering the columns changes the output.
    for (int32_t j = x0; j < x1; ++j)
        if (mask[j] == 255) NlmPixel(img + j, step, weights);
}

// ---------------------------------------------------------------------------
// The own mode's kernels.

uint32_t DenoiseSad8x8Scalar(const uint8_t *a, ptrdiff_t a_step, const uint8_t *b, ptrdiff_t b_step) {
    uint32_t sad = 0;
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 0; c < 8; ++c) sad += static_cast<uint32_t>(AbsDiff(a[r * a_step + c], b[r * b_step + c]));
    return sad;
}

void DenoiseSad8x8X4Scalar(const uint8_t *a, ptrdiff_t a_step, const uint8_t *const b[4], ptrdiff_t b_step,
                           uint32_t out[4]) {
    for (int32_t i = 0; i < 4; ++i) out[i] = DenoiseSad8x8Scalar(a, a_step, b[i], b_step);
}

// The table is built on the first call and shared afterwards. Entries below kDenoiseOwnFull stay 0
// and must not be used. Entry 64 is (65536 + 32) / 64 = 1024, entry 576 is 65824 / 576 = 114.
const uint32_t *DenoiseOwnRecip() {
    struct Table {
        uint32_t v[kDenoiseOwnMaxTotal + 1];
        Table() : v{} {
            for (int32_t s = kDenoiseOwnFull; s <= kDenoiseOwnMaxTotal; ++s)
                v[s] = static_cast<uint32_t>((65536 + s / 2) / s);
        }
    };
    static const Table table;
    return table.v;
}

void DenoiseOwnSpanScalar(const DenoiseOwnRow *row, int32_t j0, int32_t j1) {
    const uint32_t *recip = DenoiseOwnRecip();
    for (int32_t j = j0; j < j1; ++j) {
        const int32_t c = row->cur[j];
        const uint32_t scale = row->scale[c];
        // Starting from the pixel's own full weight keeps total at 64 or more, inside the filled
        // part of the reciprocal table, even with no neighbours.
        int32_t total = kDenoiseOwnFull;
        uint32_t sum = static_cast<uint32_t>(kDenoiseOwnFull * c);
        for (int32_t r = 0; r < row->refs; ++r) {
            const uint32_t e = row->dist[r][0][j] + row->dist[r][1][j] + row->dist[r][2][j];
            // The cap keeps d * scale within 32 bits, as scale is also at most 65535. An error of
            // 400 with scale 512 gives 204800 >> 12 = 50, hence table[50].
            const uint32_t d = e < 65535u ? e : 65535u;
            const uint32_t q = (d * scale) >> 12;
            int32_t w = row->table[q < kDenoiseOwnSteps - 1 ? q : kDenoiseOwnSteps - 1];
            // The gate can only lower a weight, and it acts before the store, so weight receives
            // the value really used.
            if (row->gate[r] != nullptr && row->gate[r][j] < w) w = row->gate[r][j];
            if (row->weight[r] != nullptr) row->weight[r][j] = static_cast<uint8_t>(w);
            total += w;
            sum += static_cast<uint32_t>(w * row->ref[r][j]);
        }
        row->out[j] = static_cast<uint8_t>((sum * recip[total] + 32768u) >> 16);
        // Quartered to fit a byte: the largest total, 576, becomes 144.
        row->total[j] = static_cast<uint8_t>(total / 4);
    }
}

void DenoiseOwnRowScalar(const DenoiseOwnRow *row) { DenoiseOwnSpanScalar(row, 0, row->n); }

void DenoiseOwnSq3SpanScalar(uint32_t *h, const uint8_t *a, const uint8_t *b, int32_t n, int32_t add, int32_t j0,
                             int32_t j1) {
    const auto sq = [&](int32_t j) {
        // Clamping is against the row's width, not the span's ends, so spans computed apart join
        // into the same row as one pass. At column 0, h becomes 2 * s(0) + s(1).
        const int32_t c = j < 0 ? 0 : j >= n ? n - 1 : j;
        const int32_t d = a[c] - b[c];
        return static_cast<uint32_t>(d * d);
    };
    for (int32_t j = j0; j < j1; ++j) {
        const uint32_t v = sq(j - 1) + sq(j) + sq(j + 1);
        // A zero add overwrites h, so the first row of an accumulation needs no clearing
        // beforehand.
        h[j] = add != 0 ? h[j] + v : v;
    }
}

void DenoiseOwnSq3RowScalar(uint32_t *h, const uint8_t *a, const uint8_t *b, int32_t n, int32_t add) {
    DenoiseOwnSq3SpanScalar(h, a, b, n, add, 0, n);
}

uint32_t DenoiseOwnHalfSadScalar(const uint8_t *a, ptrdiff_t a_step, const uint8_t *p, ptrdiff_t p_step, int32_t fx,
                                 int32_t fy) {
    uint32_t sad = 0;
    for (int32_t r = 0; r < 8; ++r) {
        const uint8_t *p0 = p + r * p_step;
        // Without a vertical move p1 stays on the same row, so the row below the block is never
        // touched.
        const uint8_t *p1 = fy != 0 ? p0 + p_step : p0;
        for (int32_t c = 0; c < 8; ++c)
            sad += static_cast<uint32_t>(AbsDiff(a[r * a_step + c], DenoiseOwnHalfPixel(p0 + c, p1 + c, fx, fy)));
    }
    return sad;
}

void DenoiseOwnHalfSadAxesScalar(const uint8_t *a, ptrdiff_t a_step, const uint8_t *p, ptrdiff_t p_step,
                                 uint32_t out[4]) {
    // Half a pixel left of p equals half a pixel right of p - 1, since both average columns -1 and
    // 0; the upward case uses the row above in the same way.
    out[0] = DenoiseOwnHalfSadScalar(a, a_step, p - 1, p_step, 1, 0);
    out[1] = DenoiseOwnHalfSadScalar(a, a_step, p, p_step, 1, 0);
    out[2] = DenoiseOwnHalfSadScalar(a, a_step, p - p_step, p_step, 0, 1);
    out[3] = DenoiseOwnHalfSadScalar(a, a_step, p, p_step, 0, 1);
}

// The rounding term needs shift to be at least 1. Because the weights sum to 2^shift, flat areas
// keep their value: with shift 4 and four weights of 4, (16 * v + 8) >> 4 is v.
void DenoiseOwnSpanMoveScalar(uint8_t *d, const uint8_t *plane, ptrdiff_t step, int32_t rows, int32_t cols, int32_t y,
                              const DenoiseOwnSpan &sp, int32_t shift) {
    const int32_t rnd = 1 << (shift - 1);
    const auto row = [&](int32_t r) {
        return plane + static_cast<ptrdiff_t>(r < 0 ? 0 : r >= rows ? rows - 1 : r) * step;
    };
    // The two rows are held separately, so past the bottom edge both become the last row and the
    // vertical blend has no effect.
    const uint8_t *r0 = row(y + sp.iy);
    const uint8_t *r1 = row(y + sp.iy + 1);
    // Only edge spans pay for the column clamp. For the others the last column read is x1 + ix,
    // which must be below cols.
    const auto col = [&](int32_t c) { return sp.edge == 0 ? c : c < 0 ? 0 : c >= cols ? cols - 1 : c; };
    for (int32_t j = sp.x0; j < sp.x1; ++j) {
        const int32_t a = col(j + sp.ix), b = col(j + sp.ix + 1);
        d[j] = static_cast<uint8_t>((sp.w[0] * r0[a] + sp.w[1] * r0[b] + sp.w[2] * r1[a] + sp.w[3] * r1[b] + rnd) >>
                                    shift);
    }
}

void DenoiseOwnCompensateRowsScalar(uint8_t *d, ptrdiff_t d_step, const uint8_t *plane, ptrdiff_t step, int32_t rows,
                                    int32_t cols, int32_t y, int32_t count, const DenoiseOwnSpan *spans, int32_t n,
                                    int32_t shift) {
    // Passing y + r holds the source rows inside the plane for each output row in turn. Columns no
    // span covers keep what d held, and where spans overlap the later one wins.
    for (int32_t r = 0; r < count; ++r)
        for (int32_t i = 0; i < n; ++i)
            DenoiseOwnSpanMoveScalar(d + r * d_step, plane, step, rows, cols, y + r, spans[i], shift);
}
