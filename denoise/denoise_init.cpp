// The denoise kernels' record, raised level by level.
#include "denoise/denoise_kernels.h"

// Builds the record in layers. Every entry first gets its scalar form, then each SIMD level up to
// max overwrites the entries it has a form for, so an entry a level passes over keeps the form of
// the nearest lower level that set it. The early returns rely on SimdForm being declared in
// ascending order, and nothing here asks the processor what it supports.
void DenoiseInitKernels(DenoiseKernels *k, SimdForm max) {
    k->noise_row = DenoiseNoiseRowScalar;
    k->block_sums = DenoiseBlockSumsScalar;
    k->temporal_row = DenoiseTemporalRowScalar;
    k->bilateral_row = DenoiseBilateralRowScalar;
    k->nlm_row = DenoiseNlmRowScalar;
    k->nlm_ghost_free_row = DenoiseNlmGhostFreeRowScalar;
    k->block_motion = DenoiseBlockMotionScalar;
    k->sad8x8 = DenoiseSad8x8Scalar;
    k->sad8x8_x4 = DenoiseSad8x8X4Scalar;
    k->own_row = DenoiseOwnRowScalar;
    k->own_sq3_row = DenoiseOwnSq3RowScalar;
    k->own_half_sad = DenoiseOwnHalfSadScalar;
    k->own_half_sad_axes = DenoiseOwnHalfSadAxesScalar;
    k->own_compensate_rows = DenoiseOwnCompensateRowsScalar;
    // Elsewhere the record stays scalar whatever max is. The skipped branch is still compiled, so
    // the vector names must be declared on every target.
    if constexpr (NORB_X86) {
        if (max < SimdForm::kSsse3) return;
        k->noise_row = DenoiseNoiseRowSsse3;
        k->block_sums = DenoiseBlockSumsSsse3;
        k->temporal_row = DenoiseTemporalRowSsse3;
        k->bilateral_row = DenoiseBilateralRowSsse3;
        k->block_motion = DenoiseBlockMotionSsse3;
        k->sad8x8 = DenoiseSad8x8Ssse3;
        k->sad8x8_x4 = DenoiseSad8x8X4Ssse3;
        k->own_sq3_row = DenoiseOwnSq3RowSsse3;
        k->own_half_sad = DenoiseOwnHalfSadSsse3;
        k->own_half_sad_axes = DenoiseOwnHalfSadAxesSsse3;
        k->own_compensate_rows = DenoiseOwnCompensateRowsSsse3;
        // With max at kAvx2, own_row ends as the AVX2 form while own_half_sad keeps the SSSE3 one
        // set above.
        if (max < SimdForm::kAvx2) return;
        k->noise_row = DenoiseNoiseRowAvx2;
        k->block_sums = DenoiseBlockSumsAvx2;
        k->temporal_row = DenoiseTemporalRowAvx2;
        k->bilateral_row = DenoiseBilateralRowAvx2;
        k->nlm_row = DenoiseNlmRowAvx2;
        k->nlm_ghost_free_row = DenoiseNlmGhostFreeRowAvx2;
        k->block_motion = DenoiseBlockMotionAvx2;
        k->sad8x8 = DenoiseSad8x8Avx2;
        k->sad8x8_x4 = DenoiseSad8x8X4Avx2;
        k->own_sq3_row = DenoiseOwnSq3RowAvx2;
        k->own_row = DenoiseOwnRowAvx2;
        if (max < SimdForm::kAvx512) return;
        k->temporal_row = DenoiseTemporalRowAvx512;
        k->bilateral_row = DenoiseBilateralRowAvx512;
        k->nlm_row = DenoiseNlmRowAvx512;
        k->nlm_ghost_free_row = DenoiseNlmGhostFreeRowAvx512;
        k->own_row = DenoiseOwnRowAvx512;
        // VBMI replaces a single entry; the others stay as the levels below left them.
        if (max < SimdForm::kAvx512Vbmi) return;
        k->nlm_ghost_free_row = DenoiseNlmGhostFreeRowAvx512Vbmi;
    }
}
