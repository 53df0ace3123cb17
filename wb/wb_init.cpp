// The white-balance kernels' record, raised level by level.
#include "wb/wb_kernels.h"

// Starts from a full scalar set, and each level replaces only the entries it has a form for. At
// kSsse3 gain_row is therefore still scalar, and at kAvx512 it stays the AVX2 one.
void WBInitKernels(WBKernels *k, SimdForm max) {
    k->chroma_sums_row = WBChromaSumsRowScalar;
    k->subtract_mean_row = WBSubtractMeanRowScalar;
    k->gain_row = WBGainRowScalar;
    if constexpr (NORB_X86) {
        if (max < SimdForm::kSsse3) return;
        k->chroma_sums_row = WBChromaSumsRowSsse3;
        k->subtract_mean_row = WBSubtractMeanRowSsse3;
        if (max < SimdForm::kAvx2) return;
        k->gain_row = WBGainRowAvx2;
        if (max < SimdForm::kAvx512) return;
        k->chroma_sums_row = WBChromaSumsRowAvx512;
        k->subtract_mean_row = WBSubtractMeanRowAvx512;
    }
}
