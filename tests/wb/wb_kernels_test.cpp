// The white-balance kernels' documented clamps in every form (the kernel
// equality harness, tests/kernels, compares the forms byte for byte).
#include <gtest/gtest.h>

#include <cstring>

#include "support/forms.h"
#include "wb/wb_kernels.h"

namespace {
// The documented clamps, in every form: 250 less a mean of -10 is 255, 3
// less 5 is 0.
TEST(WBKernelsTest, MeanRemovalClampsInEveryForm) {
    for (SimdForm f : norbtest::RunnableForms()) {
        const WBKernels *k = &norbtest::KernelsAt(f).wb;
        uint8_t up[40], down[40];
        std::memset(up, 250, sizeof up);
        std::memset(down, 3, sizeof down);
        k->subtract_mean_row(up, 40, -10);
        k->subtract_mean_row(down, 40, 5);
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(up[i], 255) << SimdFormName(static_cast<SimdForm>(f)) << " at " << i;
            ASSERT_EQ(down[i], 0) << SimdFormName(static_cast<SimdForm>(f)) << " at " << i;
        }
    }
}
}  // namespace
