// The denoise kernel tables of every form and the choice of the active one.
#include "denoise/denoise_kernels.h"

// Maps an instruction-set level to a table of row kernels and keeps one choice for the whole run.
// The first call of DenoiseActiveKernels hands DenoiseKernelsOf to SimdBestTable as a callback,
// and later calls return the same table.
const DenoiseKernels kDenoiseKernelsScalar = {
    SimdForm::kScalar,       DenoiseNoiseRowScalar,     DenoiseBlockSumsScalar, DenoiseTemporalRowScalar,
    DenoiseBilateralRowScalar, DenoiseNlmRowScalar,
};

const DenoiseKernels *DenoiseKernelsOf(SimdForm form) {
    switch (form) {
        case SimdForm::kScalar:
            return &kDenoiseKernelsScalar;
#if defined(NORB_DENOISE_HAVE_VECTOR)
        case SimdForm::kSsse3:
            return &kDenoiseKernelsSsse3;
        case SimdForm::kAvx2:
            return &kDenoiseKernelsAvx2;
#else
        case SimdForm::kSsse3:
        case SimdForm::kAvx2:
            return nullptr;
#endif
    }
    return nullptr;
}

const DenoiseKernels &DenoiseActiveKernels() {
    // Initialised once, even under concurrent first calls.
    static const DenoiseKernels *const active = SimdBestTable(DenoiseKernelsOf);
    return *active;
}
