// The low-light kernels' record, raised level by level.
#include "low_light/low_light_kernels.h"

// Fills all four entries with scalar forms, then overwrites some at each level max reaches; the
// early returns rely on SimdForm rising in the order tested.
void LowLightInitKernels(LowLightKernels *k, SimdForm max) {
    k->analyse = LowLightAnalyseScalar;
    k->estimate = LowLightEstimateScalar;
    k->recover = LowLightRecoverScalar;
    k->rebuild = LowLightRebuildScalar;
    if constexpr (NORB_X86) {
        if (max < SimdForm::kSsse3) return;
        k->recover = LowLightRecoverSsse3;
        if (max < SimdForm::kAvx2) return;
        k->rebuild = LowLightRebuildAvx2;
        if (max < SimdForm::kAvx512) return;
        // Replaces the SSSE3 form set above, which a max of kAvx2 keeps.
        k->recover = LowLightRecoverAvx512;
        if (max < SimdForm::kAvx512Vbmi) return;
        k->estimate = LowLightEstimateAvx512Vbmi;
    }
}
