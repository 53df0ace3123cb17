// TEMP
#include "denoise/denoise_kernels.h"
#if defined(NORB_DENOISE_HAVE_VECTOR)
const DenoiseKernels kDenoiseKernelsAvx2 = {
    SimdForm::kAvx2,       DenoiseNoiseRowScalar,     DenoiseBlockSumsScalar, DenoiseTemporalRowScalar,
    DenoiseBilateralRowScalar, DenoiseNlmRowScalar,
};
#endif
