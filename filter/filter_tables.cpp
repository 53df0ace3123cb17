// The kernel tables of every form and the choice of the active one.
#include "filter/filter_kernels.h"

// Keeps one constant record per form and settles on one of them for the whole process.
// FilterActiveKernels passes FilterKernelsOf to SimdBestTable as the way from a form to its
// record, and holds on to the pointer that comes back.
const FilterKernels kFilterKernelsScalar = {
    SimdForm::kScalar,           FilterIntegralScalar,     FilterIntegralSquaredScalar,
    FilterBoxMeanScalar,         FilterBoxMeanSquaredScalar, FilterCombineScalar,
    FilterGuideScalar,           FilterBlendScalar,        FilterSaturationScalar,
};

const FilterKernels kFilterKernelsSsse3 = {
    SimdForm::kSsse3,           FilterIntegralSsse3,      FilterIntegralSquaredSsse3,
    FilterBoxMeanSsse3,         FilterBoxMeanSquaredSsse3, FilterCombineSsse3,
    FilterGuideSsse3,           FilterBlendSsse3,         FilterSaturationTable,
};

const FilterKernels kFilterKernelsAvx2 = {
    SimdForm::kAvx2,           FilterIntegralAvx2,      FilterIntegralSquaredAvx2,
    FilterBoxMeanAvx2,         FilterBoxMeanSquaredAvx2, FilterCombineAvx2,
    FilterGuideAvx2,           FilterBlendAvx2,         FilterSaturationAvx2,
};

const FilterKernels *FilterKernelsOf(SimdForm form) {
    switch (form) {
        case SimdForm::kScalar:
            return &kFilterKernelsScalar;
        case SimdForm::kSsse3:
            return &kFilterKernelsSsse3;
        case SimdForm::kAvx2:
            return &kFilterKernelsAvx2;
    }
    // Reached by a form without a case, such as kAvx512, so a caller has to allow for null.
    return nullptr;
}

const FilterKernels &FilterActiveKernels() {
    // The static local makes the choice on the first call, once even if threads race; later calls
    // reuse it.
    static const FilterKernels *const active = SimdBestTable(FilterKernelsOf);
    return *active;
}
