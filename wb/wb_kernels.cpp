// Scalar white-balance kernels.
#include "wb/wb_kernels.h"

#include <cstdlib>

void WBChromaSumsRowScalar(const uint8_t *row_y, const uint8_t *row_u, const uint8_t *row_v, int32_t cols,
                           WBSums *sums) {
    for (int32_t c = 0; c < cols; ++c) {
        const int32_t y = row_y[2 * c];
        const int32_t u = row_u[c] - 128;
        const int32_t v = row_v[c] - 128;
        if (y - std::abs(u) - std::abs(v) > 2) {
            sums->y += y;
            sums->u += u;
            sums->v += v;
            ++sums->count;
        }
    }
}

void WBSubtractMeanRowScalar(uint8_t *row, int32_t cols, int32_t mean) {
    for (int32_t c = 0; c < cols; ++c) {
        const int32_t value = row[c] - mean;
        row[c] = static_cast<uint8_t>(value <= 0 ? 0 : (value > 255 ? 255 : value));
    }
}
