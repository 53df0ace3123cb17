// The denoise module's two smoothers: non-local means of the moving pixels on
// the temporal path and the 5x5 bilateral filter of the spatial path, with
// their weight tables.
#include <cmath>
#include <cstring>

#include "denoise/denoise_kernels.h"
#include "denoise/denoise_maincall.h"
#include "xcore/xmath.h"

// floor(16384 * exp(-d^2 / 200)); every d from 45 on gives 0.
const uint16_t kBilateralRange[256] = {
    16384, 16302, 16059, 15663, 15124, 14458, 13685, 12823, 11897, 10927, 9937, 8946, 7974, 7037, 6149,
    5319,  4555,  3862,  3242,  2694,  2217,  1806,  1456,  1163,  919,   719,  557,  427,  325,  244,
    182,   134,   97,    70,    50,    35,    25,    17,    11,    8,     5,    3,    2,    1,    1,
};

const DenoiseRangeBytes &DenoiseBilateralRangeBytes() {
    static const DenoiseRangeBytes bytes = [] {
        DenoiseRangeBytes b{};
        for (int32_t k = 0; k < 3; ++k)
            for (int32_t n = 0; n < 16; ++n) {
                const int32_t d = 16 * k + n;
                const uint16_t r = kBilateralRange[d];
                const uint16_t above = k < 2 ? kBilateralRange[d + 16] : 0;
                b.lo[k][n] = static_cast<uint8_t>((r ^ above) & 0xFF);
                if (k < 2) b.hi[k][n] = static_cast<uint8_t>((r ^ above) >> 8);
            }
        return b;
    }();
    return bytes;
}

namespace {
// nlm_weight: one row of 256 weights floor(100000 * exp(-d / h)) for every
// strength h the strength rule can give (1..100). Every entry of at least 1
// lies more than 4e-5 from an integer, far beyond the rounding of exp and the
// product, so every conforming math library builds the same table.
struct NlmWeights {
    int32_t row[kNlmStrengthMax][256];
    NlmWeights() {
        for (int32_t h = 1; h <= kNlmStrengthMax; ++h)
            for (int32_t d = 0; d < 256; ++d)
                row[h - 1][d] = static_cast<int32_t>(std::floor(100000.0 * xExp(-static_cast<double>(d) / h)));
    }
};

const NlmWeights &NlmTable() {
    static const NlmWeights table;
    return table;
}
}  // namespace

void DenoiseBuildTables() {
    NlmTable();
    DenoiseBilateralRangeBytes();
}

int32_t NlmStrength(int32_t noise) {
    const int32_t h = static_cast<int32_t>(0.3 * noise);
    return h > kNlmStrengthMax ? kNlmStrengthMax : (h < 1 ? 1 : h);
}

const int32_t *NlmWeightRow(int32_t h) { return NlmTable().row[h - 1]; }

namespace {
// The pixels the non-local means may smooth: rows [i0, i1) and columns
// [j0, j1), the region's interior less the pixels whose window would leave
// the image (the motion mask never marks those).
struct NlmSpan {
    int32_t i0, i1, j0, j1;
    bool empty() const { return i1 <= i0 || j1 <= j0; }
};
NlmSpan NlmSpanOf(const XRect *roi, const XMat *img) {
    return NlmSpan{roi->y + 1 > 3 ? roi->y + 1 : 3,
                   roi->y + roi->height - 1 < img->rows - 3 ? roi->y + roi->height - 1 : img->rows - 3,
                   roi->x + 1 > 3 ? roi->x + 1 : 3,
                   roi->x + roi->width - 1 < img->cols - 3 ? roi->x + roi->width - 1 : img->cols - 3};
}
}  // namespace

void NlmSmooth_Fixed(const DenoiseKernels *k, const XRect *roi, XMat *img, int32_t noise, const XMat *patchtable) {
    const NlmSpan s = NlmSpanOf(roi, img);
    if (s.empty()) return;
    const int32_t *weights = NlmWeightRow(NlmStrength(noise));
    for (int32_t i = s.i0; i < s.i1; ++i) {
        uint8_t *row = xMatRow(img, i);
        const uint8_t *mask = xMatRow(patchtable, i);
        k->nlm_row(row, img->step, mask, s.j0, s.j1, weights);
    }
}

void NlmGhostFreeTable(int32_t sigma, uint8_t table[kNlmGhostFreeDistances]) {
    const int32_t h = sigma / 2 > 1 ? sigma / 2 : 1;
    for (int32_t d = 0; d < kNlmGhostFreeDistances; ++d)
        table[d] = static_cast<uint8_t>(std::floor(kNlmGhostFreeWeight * xExp(-static_cast<double>(d) / h)));
}

void NlmSmooth_GhostFree(const DenoiseKernels *k, const XRect *roi, XMat *img, int32_t sigma, const XMat *patchtable,
                         XMem *dynamic_mem) {
    uint8_t table[kNlmGhostFreeDistances];
    NlmGhostFreeTable(sigma, table);
    NlmSmooth_Table(k, roi, img, table, patchtable, dynamic_mem);
}

void NlmSmooth_Table(const DenoiseKernels *k, const XRect *roi, XMat *img, const uint8_t *table, const XMat *patchtable,
                     XMem *dynamic_mem) {
    const NlmSpan s = NlmSpanOf(roi, img);
    if (s.empty()) return;
    constexpr int32_t kRing = 4;  // row i is read last by row i + 3
    const size_t cols = static_cast<size_t>(img->cols);
    const int32_t bytes = kRing * img->cols;
    uint8_t *ring = static_cast<uint8_t *>(xMemCarve(dynamic_mem, bytes));
    const auto slot = [&](int32_t i) { return ring + static_cast<size_t>(i % kRing) * cols; };
    const size_t span = static_cast<size_t>(s.j1 - s.j0);
    for (int32_t i = s.i0; i < s.i1; ++i) {
        k->nlm_ghost_free_row(slot(i), xMatRow(img, i), img->step, xMatRow(patchtable, i), s.j0, s.j1, table);
        if (i - (kRing - 1) >= s.i0)
            std::memcpy(xMatRow(img, i - (kRing - 1)) + s.j0, slot(i - (kRing - 1)) + s.j0, span);
    }
    for (int32_t i = s.i1 - (kRing - 1) > s.i0 ? s.i1 - (kRing - 1) : s.i0; i < s.i1; ++i)
        std::memcpy(xMatRow(img, i) + s.j0, slot(i) + s.j0, span);
    xMemGiveBack(dynamic_mem, bytes);
}

void BilateralSmooth_Fixed(const DenoiseKernels *k, XMat *mat, XMem *dynamic_mem) {
    const int32_t rows = mat->rows;
    const int32_t cols = mat->cols;
    XMat *scratch = xMatCarve(dynamic_mem, rows, cols);
    if (rows >= 5 && cols >= 5) {
        const size_t inner = static_cast<size_t>(cols - 4);
        auto src_row = [mat](int32_t i) { return xMatRow(mat, i); };
        auto tmp_row = [scratch](int32_t i) { return xMatRow(scratch, i); };
        // The window always reads the unfiltered matrix: row i goes back once
        // row i + 2 is filtered, when no later row's window reaches it.
        for (int32_t i = 2; i <= rows - 3; ++i) {
            k->bilateral_row(tmp_row(i), src_row(i), mat->step, cols);
            if (i - 2 >= 2) std::memcpy(src_row(i - 2) + 2, tmp_row(i - 2) + 2, inner);
        }
        for (int32_t i = rows - 4 > 2 ? rows - 4 : 2; i <= rows - 3; ++i)
            std::memcpy(src_row(i) + 2, tmp_row(i) + 2, inner);
    }
    xMatGiveBack(dynamic_mem, scratch);
}
