// The dehaze kernels' record, raised level by level.
#include "dehaze/dehaze_kernels.h"

// Sets every entry to its scalar form first, then overwrites entries level by level, so a return
// at any level leaves a complete record.
void DehazeInitKernels(DehazeKernels *k, SimdForm max) {
    k->remap = DehazeRemapScalar;
    k->dark = DehazeDarkScalar;
    k->against = DehazeAgainstScalar;
    k->recover = DehazeRecoverScalar;
    // Elsewhere this branch is discarded, so the vector kernels named in it need no definition at
    // link time.
    if constexpr (NORB_X86) {
        if (max < SimdForm::kSsse3) return;
        k->remap = DehazeRemapSsse3;
        if (max < SimdForm::kAvx2) return;
        k->remap = DehazeRemapAvx2;
        k->dark = DehazeDarkAvx2;
        k->against = DehazeAgainstAvx2;
        k->recover = DehazeRecoverAvx2;
        if (max < SimdForm::kAvx512Vbmi) return;
        k->remap = DehazeRemapAvx512Vbmi;
    }
}
