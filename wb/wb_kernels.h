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

struct WBKernels {
    // Adds one row of `cols` samples to `sums`. The luma row holds at least
    // 2 * cols - 1 samples.
    void (*chroma_sums_row)(const uint8_t *row_y, const uint8_t *row_u, const uint8_t *row_v, int32_t cols,
                            WBSums *sums);
    // row[c] = clamp(row[c] - mean, 0, 255) for `cols` samples.
    void (*subtract_mean_row)(uint8_t *row, int32_t cols, int32_t mean);
};

// Fills every entry with its best form at or below `max` (xcpu.h). A form
// the processor lacks must not be asked for (SimdFormSupported).
void WBInitKernels(WBKernels *k, SimdForm max);

// The scalar forms, which the vector forms use for the ends of rows.
void WBChromaSumsRowScalar(const uint8_t *row_y, const uint8_t *row_u, const uint8_t *row_v, int32_t cols,
                           WBSums *sums);
void WBSubtractMeanRowScalar(uint8_t *row, int32_t cols, int32_t mean);

// The vector forms (wb_ssse3.cpp, wb_avx512.cpp). AVX2 raises nothing: its
// wider registers gain nothing on these byte loops; AVX-512 gains its mask
// registers, which take the ends of rows too.
void WBChromaSumsRowSsse3(const uint8_t *row_y, const uint8_t *row_u, const uint8_t *row_v, int32_t cols,
                          WBSums *sums);
void WBSubtractMeanRowSsse3(uint8_t *row, int32_t cols, int32_t mean);
void WBChromaSumsRowAvx512(const uint8_t *row_y, const uint8_t *row_u, const uint8_t *row_v, int32_t cols,
                           WBSums *sums);
void WBSubtractMeanRowAvx512(uint8_t *row, int32_t cols, int32_t mean);
