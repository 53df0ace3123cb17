// Level lookup through a 256-entry table: the scalar form and its entry point.
#include <cstring>

#include "filter/filter.h"
#include "filter/filter_kernels.h"

void FilterLookupScalar(const XMat *src, uint8_t *dst, ptrdiff_t dst_step, const uint8_t table[256]) {
    const int32_t rows = src->rows;
    const int32_t cols = src->cols;
    for (int32_t row = 0; row < rows; ++row) {
        const uint8_t *in = xMatRow(src, row);
        uint8_t *out = dst + row * dst_step;
        // Eight pixels per load and store, so that the byte lookups are not
        // held up by byte stores.
        int32_t c = 0;
        for (; c + 8 <= cols; c += 8) {
            uint64_t w;
            std::memcpy(&w, in + c, sizeof w);
            uint64_t t = 0;
            for (int32_t k = 0; k < 8; ++k) t |= static_cast<uint64_t>(table[(w >> (8 * k)) & 0xFF]) << (8 * k);
            std::memcpy(out + c, &t, sizeof t);
        }
        for (; c < cols; ++c) out[c] = table[in[c]];
    }
}

void RegionLookup(const FilterKernels *k, const XMat *src, uint8_t *dst, ptrdiff_t dst_step, const uint8_t table[256]) {
    k->lookup(src, dst, dst_step, table);
}
