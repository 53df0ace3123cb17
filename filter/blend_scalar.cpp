// Scalar form of the detail blend.
#include "filter/filter_kernels.h"

// Blends each pixel on its own, and also finishes the vector forms' leftover columns as one-row
// calls.
void FilterBlendScalar(uint8_t *output, const uint8_t *input, const uint8_t *smooth, BlendWeights wt, ptrdiff_t step,
                       int32_t rows, int32_t cols) {
    for (int32_t y = 0; y < rows; ++y) {
        // One offset serves all three planes, so they must share the same row pitch.
        const ptrdiff_t o = y * step;
        for (int32_t x = 0; x < cols; ++x) {
            output[o + x] = FilterBlendPixel(input[o + x], smooth[o + x], wt);
        }
    }
}
