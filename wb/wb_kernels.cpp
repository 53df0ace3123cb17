// Scalar white-balance kernels.
#include "wb/wb_kernels.h"

#include <cstdlib>

void WBChromaSumsRowScalar(const uint8_t *row_y, const uint8_t *row_u, const uint8_t *row_v, int32_t cols,
                           WBSums *sums) {
    for (int32_t c = 0; c < cols; ++c) {
        const int32_t y = row_y[2 * c];
        const int32_t u = row_u[c] - 128;
        const int32_t v = row_v[c] - 128;
        // The test is strict: with U = -8 and V = 9, a luma of 20 leaves 3 and counts, while 19
        // leaves 2 and does not.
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
        // A negative mean raises the samples: 250 with a mean of -20 gives 270, stored as 255.
        const int32_t value = row[c] - mean;
        row[c] = static_cast<uint8_t>(value <= 0 ? 0 : (value > 255 ? 255 : value));
    }
}

void WBGainRowScalar(const uint8_t *y0, const uint8_t *y1, uint8_t *u, uint8_t *v, int32_t cols,
                     const WBGainCoeffs &c) {
    for (int32_t i = 0; i < cols; ++i) {
        const int32_t y = ((y0[2 * i] + y0[2 * i + 1] + y1[2 * i] + y1[2 * i + 1] + 2) >> 2) - c.black;
        // Both differences are taken before u[i] and v[i] are overwritten, because the new V also
        // needs the old U.
        const int32_t du = u[i] - 128;
        const int32_t dv = v[i] - 128;
        // Adding 8192, half of 16384, rounds to nearest with halves going up: 1.5 becomes 2 and
        // -1.5 becomes -1.
        const int32_t nu = 128 + ((c.u_y * y + c.u_u * du + c.u_v * dv + 8192) >> 14);
        const int32_t nv = 128 + ((c.v_y * y + c.v_u * du + c.v_v * dv + 8192) >> 14);
        u[i] = static_cast<uint8_t>(nu < c.low ? c.low : (nu > c.high ? c.high : nu));
        v[i] = static_cast<uint8_t>(nv < c.low ? c.low : (nv > c.high ? c.high : nv));
    }
}
