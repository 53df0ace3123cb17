// The white-balance kernels in their scalar and vector forms. The scalar
// form is the reference; every form gives the same sums and the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "norb.h"
#include "xcpu.h"

// Sums over one row of U samples: Y is the luma sample at column 2c of the
// luma row, U and V the chroma samples minus 128; near-grey samples
// (Y - |U| - |V| > 2) add to the sums and the count. The sums are signed
// 32-bit: over the whole U plane of the largest frame the library opens
// (half of 7680 x 4320) the luma sum reaches at most 98.5 % of their range,
// so no larger frame can be let in without widening them.
struct WBSums {
    int32_t y;
    int32_t u;
    int32_t v;
    int32_t count;
};

static_assert(int64_t{NORB_MAX_WIDTH / 2} * ((NORB_MAX_HEIGHT + 1) / 2) * 255 <= INT32_MAX,
              "the white-balance luma sum of the largest frame fits its 32 bits");

// The steady mode's correction of one 2 x 2 block, in 1/16384: with Y the
// block's mean luma less black and U, V its chroma less 128, the new chroma
// is 128 + ((y * Y + u * U + v * V + 8192) >> 14) for each of the two rows,
// limited to low..high (0 <= low, high <= 255). Every coefficient lies within
// -32767..32767 (the vector forms multiply in 16 bits).
struct WBGainCoeffs {
    int32_t u_y, u_u, u_v;  // the new U
    int32_t v_y, v_u, v_v;  // the new V
    int32_t black;          // the luma's black level
    int32_t low, high;      // the chroma's range
};

struct WBKernels {
    // Adds one row of `cols` samples to `sums`. The luma row holds at least
    // 2 * cols - 1 samples.
    void (*chroma_sums_row)(const uint8_t *row_y, const uint8_t *row_u, const uint8_t *row_v, int32_t cols,
                            WBSums *sums);
    // row[c] = clamp(row[c] - mean, 0, 255) for `cols` samples.
    void (*subtract_mean_row)(uint8_t *row, int32_t cols, int32_t mean);
    // The steady mode's gains on `cols` chroma samples of one row: luma rows
    // y0 and y1 hold the 2 * cols samples of the blocks (y1 may be y0).
    void (*gain_row)(const uint8_t *y0, const uint8_t *y1, uint8_t *u, uint8_t *v, int32_t cols, const WBGainCoeffs &c);
};

// Fills every entry with its best form at or below `max` (xcpu.h). A form
// the processor lacks must not be asked for (SimdFormSupported).
void WBInitKernels(WBKernels *k, SimdForm max);

// The scalar forms, which the vector forms use for the ends of rows.
void WBChromaSumsRowScalar(const uint8_t *row_y, const uint8_t *row_u, const uint8_t *row_v, int32_t cols,
                           WBSums *sums);
void WBSubtractMeanRowScalar(uint8_t *row, int32_t cols, int32_t mean);
void WBGainRowScalar(const uint8_t *y0, const uint8_t *y1, uint8_t *u, uint8_t *v, int32_t cols, const WBGainCoeffs &c);

// The vector forms (wb_ssse3.cpp, wb_avx2.cpp, wb_avx512.cpp). AVX2 raises
// only the steady mode's gains (16-bit products in 32-bit sums, where its
// width pays); on the byte loops of the sums and the mean removal its wider
// registers gain nothing; AVX-512 gains its mask registers, which take the
// ends of rows too.
void WBChromaSumsRowSsse3(const uint8_t *row_y, const uint8_t *row_u, const uint8_t *row_v, int32_t cols, WBSums *sums);
void WBSubtractMeanRowSsse3(uint8_t *row, int32_t cols, int32_t mean);
void WBGainRowAvx2(const uint8_t *y0, const uint8_t *y1, uint8_t *u, uint8_t *v, int32_t cols, const WBGainCoeffs &c);
void WBChromaSumsRowAvx512(const uint8_t *row_y, const uint8_t *row_u, const uint8_t *row_v, int32_t cols,
                           WBSums *sums);
void WBSubtractMeanRowAvx512(uint8_t *row, int32_t cols, int32_t mean);
