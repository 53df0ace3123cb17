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

void NlmSmooth_Fixed(const DenoiseKernels *k, const XRect *roi, XMat *img, int32_t noise, const XMat *patchtable) {
    // The region's interior, less the pixels whose window would leave the
    // image (the motion mask never marks those).
    const int32_t i0 = roi->y + 1 > 3 ? roi->y + 1 : 3;
    const int32_t i1 = roi->y + roi->height - 1 < img->rows - 3 ? roi->y + roi->height - 1 : img->rows - 3;
    const int32_t j0 = roi->x + 1 > 3 ? roi->x + 1 : 3;
    const int32_t j1 = roi->x + roi->width - 1 < img->cols - 3 ? roi->x + roi->width - 1 : img->cols - 3;
    if (i1 <= i0 || j1 <= j0) return;
    const int32_t *weights = NlmWeightRow(NlmStrength(noise));
    for (int32_t i = i0; i < i1; ++i) {
        uint8_t *row = xMatRow(img, i);
        const uint8_t *mask = xMatRow(patchtable, i);
        k->nlm_row(row, img->step, mask, j0, j1, weights);
    }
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
