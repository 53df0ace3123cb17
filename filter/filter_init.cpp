// The shared image kernels' record, raised level by level.
#include "filter/filter_kernels.h"

// Starts with a complete scalar record, then overwrites entries level by level until max is
// reached. An entry with no form at a higher level keeps the one set before it: at kAvx512Vbmi,
// blend is still the AVX2 form, and at kAvx2, lookup is still scalar. The early returns rely on
// SimdForm values rising in the order of the blocks.
void FilterInitKernels(FilterKernels *k, SimdForm max) {
    k->integral = FilterIntegralScalar;
    k->integral_squared = FilterIntegralSquaredScalar;
    k->box_mean = FilterBoxMeanScalar;
    k->box_mean_squared = FilterBoxMeanSquaredScalar;
    k->combine = FilterCombineScalar;
    k->guide = FilterGuideScalar;
    k->blend = FilterBlendScalar;
    k->saturation = FilterSaturationScalar;
    k->lookup = FilterLookupScalar;
    // On other processors this block is discarded, so the scalar entries stand whatever max asks
    // for.
    if constexpr (NORB_X86) {
        if (max < SimdForm::kSsse3) return;
        k->integral = FilterIntegralSsse3;
        k->integral_squared = FilterIntegralSquaredSsse3;
        k->box_mean = FilterBoxMeanSsse3;
        k->box_mean_squared = FilterBoxMeanSquaredSsse3;
        k->combine = FilterCombineSsse3;
        k->guide = FilterGuideSsse3;
        k->blend = FilterBlendSsse3;
        if (max < SimdForm::kAvx2) return;
        k->integral = FilterIntegralAvx2;
        k->integral_squared = FilterIntegralSquaredAvx2;
        k->box_mean = FilterBoxMeanAvx2;
        k->box_mean_squared = FilterBoxMeanSquaredAvx2;
        k->combine = FilterCombineAvx2;
        k->guide = FilterGuideAvx2;
        k->blend = FilterBlendAvx2;
        k->saturation = FilterSaturationAvx2;
        if (max < SimdForm::kAvx512) return;
        k->guide = FilterGuideAvx512;
        k->saturation = FilterSaturationAvx512;
        if (max < SimdForm::kAvx512Vbmi) return;
        k->lookup = FilterLookupAvx512Vbmi;
    }
}
