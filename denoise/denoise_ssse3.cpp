// TEMP
#include "denoise/denoise_kernels.h"
#if defined(NORB_DENOISE_HAVE_VECTOR)
const DenoiseKernels kDenoiseKernelsSsse3 = {
    SimdForm::kSsse3,       DenoiseNoiseRowScalar,     DenoiseBlockSumsScalar, DenoiseTemporalRowScalar,
    DenoiseBilateralRowScalar, DenoiseNlmRowScalar,
};
#endif
