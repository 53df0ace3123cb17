// Row kernels of the denoise stages in their scalar and vector forms, and
// their record (xcpu.h).
//
// The scalar forms (denoise_kernels.cpp) are the stages' arithmetic written
// out pixel by pixel; the vector forms (denoise_ssse3.cpp, denoise_avx2.cpp,
// denoise_avx512.cpp) give the same bytes and sums. Every entry accepts any
// width, alignment and step; a vector entry runs whole groups and hands the
// rest of a row to the scalar form or to masked loads and stores, and reads
// no byte outside the rows and columns named below.
// Vector files use only the static helpers of this header (and of
// denoise_temporal_pick.h) and out-of-line scalar functions, so that no
// shared inline code is emitted at a higher instruction level.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xcpu.h"

// ---------------------------------------------------------------------------
// Arithmetic shared by every form.

// One correction term of the temporal filter: the current frame a on one
// side of the pixel, the next frame b on the other, the prior frame p at it.
static inline int32_t DenoiseCorrectionTerm(int32_t p, int32_t a, int32_t b) {
    const int32_t diff = a - b;
    return (32 * (2 * p - a - b)) / (4 * diff * diff + 640);
}

// Mean absolute difference of the 3x3 patches centred on n and c (same
// step), 0..255: the distance of two patches in the non-local means.
static inline int32_t PatchDistance(const uint8_t *n, const uint8_t *c, ptrdiff_t step) {
    int32_t sad = 0;
    for (ptrdiff_t oy = -1; oy <= 1; ++oy)
        for (ptrdiff_t ox = -1; ox <= 1; ++ox) {
            const int32_t a = c[oy * step + ox];
            const int32_t b = n[oy * step + ox];
            sad += a > b ? a - b : b - a;
        }
    return sad / 9;
}

// The ghost-free mode's non-local means weighs a neighbour by a table of
// kNlmGhostFreeDistances weights of at most kNlmGhostFreeWeight, indexed by
// the patch distance (larger distances weigh as the last entry).
constexpr int32_t kNlmGhostFreeWeight = 64;
constexpr int32_t kNlmGhostFreeDistances = 64;

// A vector form may keep patch sums in bytes with unsigned saturation: every
// sum below 255 stays exact, and 255 stands for 255 or more, whose ninth is
// kNlmGhostFreeSaturated. That is exact for the tables constant from
// kNlmGhostFreeSaturated on (NlmGhostFreeTableFlatFrom).
constexpr int32_t kNlmGhostFreeSaturated = 255 / 9;
static inline bool NlmGhostFreeTableFlatFrom(const uint8_t *table, int32_t from) {
    for (int32_t d = from; d < kNlmGhostFreeDistances; ++d)
        if (table[d] != table[from]) return false;
    return true;
}

// 65536 / 9 rounded up: (s * kDenoiseNinth) >> 16 is s / 9 for every patch
// sum s (at most 9 * 255), so that a 16-bit multiply-high divides by 9.
constexpr int32_t kDenoiseNinth = 7282;
static constexpr bool DenoiseNinthIsExact() {
    for (int32_t s = 0; s <= 9 * 255; ++s)
        if (((s * kDenoiseNinth) >> 16) != s / 9) return false;
    return true;
}
static_assert(DenoiseNinthIsExact(), "the multiply-high by kDenoiseNinth divides every patch sum by 9");

// The 24 taps of the bilateral window other than the centre, as (dy, dx), in
// pairs: the vector forms combine two taps of a pixel in one multiply-add.
// Taps of the same spatial weight are neighbours (26, 28, 30, 31 in turn, in
// pairs of equal weight), so that a vector form may sum R * v over a run of
// equal weight and multiply by the weight once. The centre's weight is
// always 32 * 16384 (its difference is 0).
static constexpr int8_t kDenoiseBilateralTaps[24][2] = {
    {-2, -2}, {-2, 2}, {2, -2}, {2, 2},                                                                        // 26
    {-2, -1}, {-2, 0}, {-2, 1}, {-1, -2}, {-1, 2}, {0, -2}, {0, 2}, {1, -2}, {1, 2}, {2, -1}, {2, 0}, {2, 1},  // 28
    {-1, -1}, {-1, 1}, {1, -1}, {1, 1},                                                                        // 30
    {-1, 0},  {0, -1}, {0, 1},  {1, 0},                                                                        // 31
};

// The range weights of the differences 0 .. 47 (every one from 45 on is 0) as
// three 16-entry byte tables of their low bytes and two of their high bytes
// (every high byte from 29 on is 0), in the form a byte shuffle looks them
// up: table k serves the differences below 16 * (k + 1), so that its index
// is the difference plus 0x70 - 16 * k with unsigned saturation (the top bit,
// which makes a shuffle give 0, is set from 16 * (k + 1) on), and entry d of
// the low bytes is lo[0][d & 15] ^ lo[1][d & 15] ^ lo[2][d & 15] over the
// tables that serve d; so lo[2] holds the weights of 32 .. 47 and the lower
// tables the exclusive or of neighbouring pieces.
struct DenoiseRangeBytes {
    uint8_t lo[3][16];
    uint8_t hi[2][16];
};
const DenoiseRangeBytes &DenoiseBilateralRangeBytes();

// ---------------------------------------------------------------------------
// Kernel arguments.

// One interior row i of the temporal filter, columns [x0, x1). The row
// pointers address column 0 of row i; rows i - 1 and i + 1 of cur and next
// are reached with their steps, and columns x0 - 1 .. x1 of cur and next are
// read. Pixels whose mask is 255 take cur, pixels whose mask is
// kDenoiseMaskNext the rounded mean (cur + next + 1) / 2 where |cur - next|
// is at most next_limit and cur elsewhere; the others, where |cur - prior|
// is at most prior_limit,
//   clamp(trunc(double(w) * prior + double(beta) * cur - correction), 0, 255),
// and elsewhere what kDenoiseMaskNext gives.
constexpr uint8_t kDenoiseMaskNext = 128;
struct DenoiseTemporalRow {
    const uint8_t *prior;
    const uint8_t *cur;
    ptrdiff_t cur_step;
    const uint8_t *next;
    ptrdiff_t next_step;
    const uint8_t *mask;
    uint8_t *out;
    int32_t x0;
    int32_t x1;
    float w;
    float beta;
    uint8_t next_limit;
    uint8_t prior_limit;
};

// The correction of the temporal filter at column j of the row: for the
// offsets d = (0, 0), (-1, 0), (+1, 0), (0, +1), (0, -1) (row, column), in
// this order, the sum of DenoiseCorrectionTerm(p, a, b) with p the prior
// frame at the pixel, a the current frame at the pixel + d and b the next
// frame at the pixel - d: the current frame on one side of the pixel, the
// next on the other.
static inline int32_t TemporalCorrection(const DenoiseTemporalRow *row, int32_t j) {
    const uint8_t *cur = row->cur;
    const uint8_t *next = row->next;
    const int32_t p = row->prior[j];
    return DenoiseCorrectionTerm(p, cur[j], next[j]) +
           DenoiseCorrectionTerm(p, cur[j - row->cur_step], next[j + row->next_step]) +
           DenoiseCorrectionTerm(p, cur[j + row->cur_step], next[j - row->next_step]) +
           DenoiseCorrectionTerm(p, cur[j + 1], next[j - 1]) + DenoiseCorrectionTerm(p, cur[j - 1], next[j + 1]);
}

// One row of the own mode's compensated average. For each pixel j, each of
// the `refs` compensated neighbours r, at the match error
// d = dist[r][0][j] + dist[r][1][j] + dist[r][2][j] (32-bit), weighs
//   w_r = table[min(63, (min(d, 65535) * scale[cur[j]]) >> 12)]
// (0 .. kDenoiseOwnFull), capped by gate[r][j] where gate[r] is not null, and
// written to weight[r][j] where weight[r] is not null; the pixel itself weighs
// kDenoiseOwnFull. With s the sum of the weights,
//   out[j] = ((sum of w_r * ref[r][j]) + kDenoiseOwnFull * cur[j]) * recip[s] + 2^15) >> 16
// and total[j] = s / 4.
constexpr int32_t kDenoiseOwnMaxRefs = 8;
constexpr int32_t kDenoiseOwnFull = 64;
constexpr int32_t kDenoiseOwnSteps = 64;
constexpr int32_t kDenoiseOwnMaxTotal = kDenoiseOwnFull * (kDenoiseOwnMaxRefs + 1);
struct DenoiseOwnRow {
    const uint8_t *cur;
    const uint8_t *ref[kDenoiseOwnMaxRefs];
    const uint32_t *dist[kDenoiseOwnMaxRefs][3];  // the three rows whose sum is the match error
    const uint8_t *gate[kDenoiseOwnMaxRefs];
    uint8_t *weight[kDenoiseOwnMaxRefs];
    int32_t refs;
    const uint16_t *scale;  // 256 entries, each below 2^16
    const uint8_t *table;   // kDenoiseOwnSteps entries, 0 .. kDenoiseOwnFull
    uint8_t *out;
    uint8_t *total;
    int32_t n;
};
// A run of a row's pixels moved by one motion vector: each column j of
// [x0, x1) takes, from rows y0 = y + iy and y1 = y0 + 1 of the plane (held
// inside it), columns a = j + ix and b = a + 1 mixed bilinearly:
//   d[j] = (w[0] y0[a] + w[1] y0[b] + w[2] y1[a] + w[3] y1[b] + 2^(shift - 1)) >> shift.
// An edge span's columns are held inside the plane; every other span reads
// inside it (x0 + ix >= 0, x1 + ix < cols).
struct DenoiseOwnSpan {
    int16_t x0;
    int16_t x1;
    int16_t ix;
    int16_t iy;
    uint8_t w[4];
    int32_t edge;
};
// recip[s] = (65536 + s / 2) / s for s = kDenoiseOwnFull .. kDenoiseOwnMaxTotal.
const uint32_t *DenoiseOwnRecip();

struct DenoiseKernels {
    // Sum of v * v over columns 1 .. w - 2 of the Laplacian v of the 3x3
    // neighbourhoods centred on row r1 (rows r0 and r2 above and below).
    uint64_t (*noise_row)(const uint8_t *r0, const uint8_t *r1, const uint8_t *r2, int32_t w);
    // Sums of nb 4x4 blocks side by side: the 4 rows start at p (step apart),
    // block b covers columns 4b .. 4b + 3.
    void (*block_sums)(int32_t *sums, const uint8_t *p, ptrdiff_t step, int32_t nb);
    void (*temporal_row)(const DenoiseTemporalRow *row);
    // Bilateral filter of row i of a matrix of w columns (src at column 0 of
    // row i; rows i - 2 .. i + 2 are read) into dst columns 2 .. w - 3.
    void (*bilateral_row)(uint8_t *dst, const uint8_t *src, ptrdiff_t step, int32_t w);
    // Non-local means, in scan order, of the pixels of row i (img at column 0
    // of row i, rows i - 3 .. i + 3 read) in columns [x0, x1) whose mask is
    // 255, with the weights of one strength. Columns x0 - 3 .. x1 + 2 are
    // read; the caller keeps them inside the image.
    void (*nlm_row)(uint8_t *img, ptrdiff_t step, const uint8_t *mask, int32_t x0, int32_t x1, const int32_t *weights);
    // The ghost-free mode's non-local means of row i, from src into dst
    // (src at column 0 of row i, rows i - 3 .. i + 3 and columns x0 - 3 ..
    // x1 + 2 read, never written): for every column j of [x0, x1),
    // NlmGhostFreePixel of src + j where mask[j] is 255, src[j] elsewhere.
    void (*nlm_ghost_free_row)(uint8_t *dst, const uint8_t *src, ptrdiff_t step, const uint8_t *mask, int32_t x0,
                               int32_t x1, const uint8_t *table);
    // Motion of blocks 1 .. nb - 2 of one band of the block grid, from the
    // squared block-sum differences of the bands above (up), at (mid) and
    // below (down): the energy of block b is the sum of up[c] + mid[c] +
    // down[c] over c = b - 1 .. b + 1 (each at most 4080^2). Where it exceeds
    // threshold, mask bytes 4b .. 4b + 3 become 255; every other byte keeps
    // its value. Returns the number of such blocks; reads entries 0 .. nb - 1
    // of the three rows.
    int32_t (*block_motion)(uint8_t *mask, const int32_t *up, const int32_t *mid, const int32_t *down, int32_t nb,
                            int32_t threshold);
    // Sum of absolute differences of two 8 x 8 blocks (rows a_step and
    // b_step apart).
    uint32_t (*sad8x8)(const uint8_t *a, ptrdiff_t a_step, const uint8_t *b, ptrdiff_t b_step);
    // The same for the block at a against four blocks: out[i] = sad8x8(a,
    // a_step, b[i], b_step).
    void (*sad8x8_x4)(const uint8_t *a, ptrdiff_t a_step, const uint8_t *const b[4], ptrdiff_t b_step, uint32_t out[4]);
    // The own mode's compensated average of one row (DenoiseOwnRow).
    void (*own_row)(const DenoiseOwnRow *row);
    // Squared differences of two rows summed across three columns: with
    // s(j) = (a[j] - b[j])^2 and the edge columns repeated (s(-1) = s(0),
    // s(n) = s(n - 1)), h[j] = s(j - 1) + s(j) + s(j + 1) for j < n, added to
    // h where `add` is nonzero; n >= 2.
    void (*own_sq3_row)(uint32_t *h, const uint8_t *a, const uint8_t *b, int32_t n, int32_t add);
    // Sum of absolute differences of the 8 x 8 block at a and the block at p
    // moved by half a pixel right (fx 1) and down (fy 1), each of its pixels
    // the rounded mean (DenoiseOwnHalfPixel) of the pixels it lies between:
    // column 8 of p is read only for fx 1, row 8 only for fy 1.
    uint32_t (*own_half_sad)(const uint8_t *a, ptrdiff_t a_step, const uint8_t *p, ptrdiff_t p_step, int32_t fx,
                             int32_t fy);
    // The four half-pixel SADs around the whole-pixel block at p:
    // out[0..3] = own_half_sad of the block at p - 1 and at p moved right,
    // at p - p_step and at p moved down (half a pixel left, right, up,
    // down). Rows -1 .. 8 and columns -1 .. 8 of p are read.
    void (*own_half_sad_axes)(const uint8_t *a, ptrdiff_t a_step, const uint8_t *p, ptrdiff_t p_step, uint32_t out[4]);
    // Rows y .. y + count - 1 of a plane (rows x cols, step apart) moved
    // span by span (DenoiseOwnSpan, the same spans for every row) into the
    // rows of d (d_step apart), the weights of every span summing to 2^shift
    // (1 <= shift <= 4).
    void (*own_compensate_rows)(uint8_t *d, ptrdiff_t d_step, const uint8_t *plane, ptrdiff_t step, int32_t rows,
                                int32_t cols, int32_t y, int32_t count, const DenoiseOwnSpan *spans, int32_t n,
                                int32_t shift);
};

// The pixel half a pixel right (fx) and down (fy) of p0[0] (p1 the row
// below): the rounded mean of the pixels it lies between.
inline int32_t DenoiseOwnHalfPixel(const uint8_t *p0, const uint8_t *p1, int32_t fx, int32_t fy) {
    if (fx == 0 && fy == 0) return p0[0];
    if (fy == 0) return (p0[0] + p0[1] + 1) >> 1;
    if (fx == 0) return (p0[0] + p1[0] + 1) >> 1;
    return (p0[0] + p0[1] + p1[0] + p1[1] + 2) >> 2;
}

// Fills every entry with its best form at or below `max` (xcpu.h). A form
// the processor lacks must not be asked for (SimdFormSupported).
void DenoiseInitKernels(DenoiseKernels *k, SimdForm max);

// ---------------------------------------------------------------------------
// Scalar forms, also used by the vector forms for row tails.

uint64_t DenoiseNoiseRowScalar(const uint8_t *r0, const uint8_t *r1, const uint8_t *r2, int32_t w);
// Columns [j0, j1) of the same sum.
uint64_t DenoiseNoiseSpanScalar(const uint8_t *r0, const uint8_t *r1, const uint8_t *r2, int32_t j0, int32_t j1);
void DenoiseBlockSumsScalar(int32_t *sums, const uint8_t *p, ptrdiff_t step, int32_t nb);
int32_t DenoiseBlockMotionScalar(uint8_t *mask, const int32_t *up, const int32_t *mid, const int32_t *down, int32_t nb,
                                 int32_t threshold);
// Blocks [b0, b1) of the same (1 <= b0, b1 <= nb - 1).
int32_t DenoiseBlockMotionSpanScalar(uint8_t *mask, const int32_t *up, const int32_t *mid, const int32_t *down,
                                     int32_t b0, int32_t b1, int32_t threshold);
void DenoiseTemporalRowScalar(const DenoiseTemporalRow *row);
void DenoiseBilateralRowScalar(uint8_t *dst, const uint8_t *src, ptrdiff_t step, int32_t w);
// Columns [j0, j1) of the bilateral row (2 <= j0, j1 <= w - 2).
void DenoiseBilateralSpanScalar(uint8_t *dst, const uint8_t *src, ptrdiff_t step, int32_t j0, int32_t j1);
void DenoiseNlmRowScalar(uint8_t *img, ptrdiff_t step, const uint8_t *mask, int32_t x0, int32_t x1,
                         const int32_t *weights);
void DenoiseNlmGhostFreeRowScalar(uint8_t *dst, const uint8_t *src, ptrdiff_t step, const uint8_t *mask, int32_t x0,
                                  int32_t x1, const uint8_t *table);
// Replaces the pixel at img by its non-local mean with the weights of one
// strength (NlmWeightRow(NlmStrength(noise))): the 24 neighbours of its 5x5
// window in raster order, each weighted by the PatchDistance of its patch to
// the pixel's, and the pixel itself with the largest of those weights. Rows
// and columns up to 3 away are read.
void NlmPixel(uint8_t *img, ptrdiff_t step, const int32_t *weights);
// The ghost-free mode's smoothed value of the pixel at src: the 24 other
// pixels of its 5x5 window, each weighted by table[min(d, 63)] with d the
// PatchDistance of its patch to the pixel's, and the pixel itself with the
// largest of those weights, their sum divided by the sum of the weights
// (truncated); the pixel itself where every weight is 0. Rows and columns
// up to 3 away are read. The sums stay below 2^19 (25 * 64 * 255) and the
// weight sum at most 1600, so that a single-precision quotient, truncated,
// is exact.
uint8_t NlmGhostFreePixel(const uint8_t *src, ptrdiff_t step, const uint8_t *table);

uint32_t DenoiseSad8x8Scalar(const uint8_t *a, ptrdiff_t a_step, const uint8_t *b, ptrdiff_t b_step);
void DenoiseSad8x8X4Scalar(const uint8_t *a, ptrdiff_t a_step, const uint8_t *const b[4], ptrdiff_t b_step,
                           uint32_t out[4]);
void DenoiseOwnRowScalar(const DenoiseOwnRow *row);
// Pixels [j0, j1) of the same row.
void DenoiseOwnSpanScalar(const DenoiseOwnRow *row, int32_t j0, int32_t j1);
void DenoiseOwnSq3RowScalar(uint32_t *h, const uint8_t *a, const uint8_t *b, int32_t n, int32_t add);
// Columns [j0, j1) of the same row.
void DenoiseOwnSq3SpanScalar(uint32_t *h, const uint8_t *a, const uint8_t *b, int32_t n, int32_t add, int32_t j0,
                             int32_t j1);
uint32_t DenoiseOwnHalfSadScalar(const uint8_t *a, ptrdiff_t a_step, const uint8_t *p, ptrdiff_t p_step, int32_t fx,
                                 int32_t fy);
void DenoiseOwnHalfSadAxesScalar(const uint8_t *a, ptrdiff_t a_step, const uint8_t *p, ptrdiff_t p_step,
                                 uint32_t out[4]);
void DenoiseOwnCompensateRowsScalar(uint8_t *d, ptrdiff_t d_step, const uint8_t *plane, ptrdiff_t step, int32_t rows,
                                    int32_t cols, int32_t y, int32_t count, const DenoiseOwnSpan *spans, int32_t n,
                                    int32_t shift);
// One span of it (the vector forms' edge spans).
void DenoiseOwnSpanMoveScalar(uint8_t *d, const uint8_t *plane, ptrdiff_t step, int32_t rows, int32_t cols, int32_t y,
                              const DenoiseOwnSpan &sp, int32_t shift);

// The own mode's vector forms (denoise_own_ssse3.cpp, denoise_own_avx2.cpp,
// denoise_own_avx512.cpp); the SSSE3 level keeps the scalar average, the
// AVX-512 level the AVX2 squared differences and SADs, and the wider levels keep the
// SSSE3 half-pixel SADs and bilinear rows.
uint32_t DenoiseSad8x8Ssse3(const uint8_t *a, ptrdiff_t a_step, const uint8_t *b, ptrdiff_t b_step);
void DenoiseSad8x8X4Ssse3(const uint8_t *a, ptrdiff_t a_step, const uint8_t *const b[4], ptrdiff_t b_step,
                          uint32_t out[4]);
void DenoiseOwnSq3RowSsse3(uint32_t *h, const uint8_t *a, const uint8_t *b, int32_t n, int32_t add);
void DenoiseOwnHalfSadAxesSsse3(const uint8_t *a, ptrdiff_t a_step, const uint8_t *p, ptrdiff_t p_step,
                                uint32_t out[4]);
uint32_t DenoiseOwnHalfSadSsse3(const uint8_t *a, ptrdiff_t a_step, const uint8_t *p, ptrdiff_t p_step, int32_t fx,
                                int32_t fy);
void DenoiseOwnCompensateRowsSsse3(uint8_t *d, ptrdiff_t d_step, const uint8_t *plane, ptrdiff_t step, int32_t rows,
                                   int32_t cols, int32_t y, int32_t count, const DenoiseOwnSpan *spans, int32_t n,
                                   int32_t shift);
uint32_t DenoiseSad8x8Avx2(const uint8_t *a, ptrdiff_t a_step, const uint8_t *b, ptrdiff_t b_step);
void DenoiseSad8x8X4Avx2(const uint8_t *a, ptrdiff_t a_step, const uint8_t *const b[4], ptrdiff_t b_step,
                         uint32_t out[4]);
void DenoiseOwnSq3RowAvx2(uint32_t *h, const uint8_t *a, const uint8_t *b, int32_t n, int32_t add);
void DenoiseOwnRowAvx2(const DenoiseOwnRow *row);
void DenoiseOwnRowAvx512(const DenoiseOwnRow *row);

// Vector forms (denoise_ssse3.cpp, denoise_avx2.cpp, denoise_avx512.cpp);
// the SSSE3 level keeps the scalar non-local means, the AVX-512 level raises
// only the entries where its wider vectors pay.
uint64_t DenoiseNoiseRowSsse3(const uint8_t *r0, const uint8_t *r1, const uint8_t *r2, int32_t w);
void DenoiseBlockSumsSsse3(int32_t *sums, const uint8_t *p, ptrdiff_t step, int32_t nb);
void DenoiseTemporalRowSsse3(const DenoiseTemporalRow *row);
void DenoiseBilateralRowSsse3(uint8_t *dst, const uint8_t *src, ptrdiff_t step, int32_t w);
int32_t DenoiseBlockMotionSsse3(uint8_t *mask, const int32_t *up, const int32_t *mid, const int32_t *down, int32_t nb,
                                int32_t threshold);
uint64_t DenoiseNoiseRowAvx2(const uint8_t *r0, const uint8_t *r1, const uint8_t *r2, int32_t w);
void DenoiseBlockSumsAvx2(int32_t *sums, const uint8_t *p, ptrdiff_t step, int32_t nb);
void DenoiseTemporalRowAvx2(const DenoiseTemporalRow *row);
void DenoiseBilateralRowAvx2(uint8_t *dst, const uint8_t *src, ptrdiff_t step, int32_t w);
void DenoiseNlmRowAvx2(uint8_t *img, ptrdiff_t step, const uint8_t *mask, int32_t x0, int32_t x1,
                       const int32_t *weights);
void DenoiseNlmGhostFreeRowAvx2(uint8_t *dst, const uint8_t *src, ptrdiff_t step, const uint8_t *mask, int32_t x0,
                                int32_t x1, const uint8_t *table);
int32_t DenoiseBlockMotionAvx2(uint8_t *mask, const int32_t *up, const int32_t *mid, const int32_t *down, int32_t nb,
                               int32_t threshold);
void DenoiseTemporalRowAvx512(const DenoiseTemporalRow *row);
void DenoiseBilateralRowAvx512(uint8_t *dst, const uint8_t *src, ptrdiff_t step, int32_t w);
void DenoiseNlmRowAvx512(uint8_t *img, ptrdiff_t step, const uint8_t *mask, int32_t x0, int32_t x1,
                         const int32_t *weights);
void DenoiseNlmGhostFreeRowAvx512(uint8_t *dst, const uint8_t *src, ptrdiff_t step, const uint8_t *mask, int32_t x0,
                                  int32_t x1, const uint8_t *table);
// The AVX-512 VBMI form: byte sums for the tables that are constant from
// distance 28 on, the AVX-512 form for the others.
void DenoiseNlmGhostFreeRowAvx512Vbmi(uint8_t *dst, const uint8_t *src, ptrdiff_t step, const uint8_t *mask, int32_t x0,
                                      int32_t x1, const uint8_t *table);
