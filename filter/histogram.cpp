// The histogram of a region of an 8-bit image.
#include "filter/filter.h"

#include <cstddef>
#include <cstring>

void RegionHistogram(const XMat *region, uint32_t hist[256]) {
    // Rows are read 8 bytes at a time and the bytes spread over four partial
    // histograms, so that runs of one level do not wait on a single counter.
    uint32_t part[4][256];
    std::memset(part, 0, sizeof(part));
    for (int32_t row = 0; row < region->rows; ++row) {
        const uint8_t *p = xMatRow(region, row);
        int32_t c = 0;
        for (; c + 8 <= region->cols; c += 8) {
            uint64_t w;
            std::memcpy(&w, p + c, sizeof(w));
            for (int k = 0; k < 8; k += 4) {
                ++part[0][(w >> (8 * k)) & 0xFF];
                ++part[1][(w >> (8 * k + 8)) & 0xFF];
                ++part[2][(w >> (8 * k + 16)) & 0xFF];
                ++part[3][(w >> (8 * k + 24)) & 0xFF];
            }
        }
        for (; c < region->cols; ++c) ++part[0][p[c]];
    }
    for (int i = 0; i < 256; ++i) hist[i] = part[0][i] + part[1][i] + part[2][i] + part[3][i];
}
