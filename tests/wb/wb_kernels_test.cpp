// The white-balance kernels: the vector form against the scalar form, byte for
// byte and sum for sum, through the shared equality harness.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/forms.h"
#include "support/kernel_harness.h"
#include "wb/wb_kernels.h"

namespace {
using kernel_harness::FillPlane;
using kernel_harness::KernelCase;
using kernel_harness::KernelEntry;
using kernel_harness::KernelRun;
using kernel_harness::Pattern;

bool HasWBForm(SimdForm form) { return SimdFormSupported(form); }

// One case: a luma plane of width x height, chroma of the ceil-half size
// (what the module allows), every row summed and then every row of U and V
// shifted by a mean drawn from the seed, as the module does.
void RunWB(SimdForm form, const KernelCase &c, KernelRun *out) {
    const WBKernels &k = norbtest::KernelsAt(form).wb;
    const int32_t cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
    const int32_t ys = c.stride, cs = cw + (c.stride - c.width) / 2;
    kernel_harness::GuardedBuffer *y = out->Buffer(static_cast<size_t>(ys) * c.height, c.misalign);
    kernel_harness::GuardedBuffer *u = out->Buffer(static_cast<size_t>(cs) * ch, c.misalign ^ 3u);
    kernel_harness::GuardedBuffer *v = out->Buffer(static_cast<size_t>(cs) * ch, c.misalign ^ 9u);
    for (kernel_harness::GuardedBuffer *b : {y, u, v}) b->Unseal();
    FillPlane(y->data(), c.width, c.height, ys, c.pattern, c.seed);
    // Chroma near neutral, so that near-grey samples occur in every pattern.
    FillPlane(u->data(), cw, ch, cs, Pattern::kNoisyFlat, c.seed + 1);
    FillPlane(v->data(), cw, ch, cs, c.pattern, c.seed + 2);
    for (kernel_harness::GuardedBuffer *b : {y, u, v}) b->Seal();

    kernel_harness::GuardedBuffer *sums = out->Buffer(static_cast<size_t>(ch) * sizeof(WBSums), 0);
    for (int32_t r = 0; r < ch; ++r) {
        WBSums s{0, 0, 0, 0};
        k.chroma_sums_row(y->data() + static_cast<ptrdiff_t>(2 * r < c.height ? 2 * r : c.height - 1) * ys,
                          u->data() + static_cast<ptrdiff_t>(r) * cs, v->data() + static_cast<ptrdiff_t>(r) * cs, cw,
                          &s);
        sums->Unseal();
        std::memcpy(sums->data() + static_cast<size_t>(r) * sizeof(WBSums), &s, sizeof s);
        sums->Seal();
    }
    const int32_t means[] = {-255, -128, -37, -1, 0, 1, 9, 127, 255};
    const int32_t mean = means[c.seed % (sizeof means / sizeof means[0])];
    for (int32_t r = 0; r < ch; ++r) {
        k.subtract_mean_row(u->data() + static_cast<ptrdiff_t>(r) * cs, cw, mean);
        k.subtract_mean_row(v->data() + static_cast<ptrdiff_t>(r) * cs, cw, -mean);
    }
    out->AddOutput("sums", sums, 4, 4);
    out->AddOutput("u", u, 1, cs);
    out->AddOutput("v", v, 1, cs);
}

// The standard geometries, and rows long enough that the 16-bit running sums
// of the AVX-512 form must be widened along the row (every sample near grey
// at the largest luma).
std::vector<KernelCase> WBCases() {
    std::vector<KernelCase> cases = kernel_harness::StandardCases();
    // Seed 3, 8450 x 3, stride 8452, radius 16, misalign 5.
    cases.push_back(KernelCase{3, 8450, 3, 8452, 16, 5, Pattern::kFull});
    return cases;
}

const KernelEntry kWB = {"WBKernels", HasWBForm, RunWB, WBCases};

TEST(WBKernelsTest, VectorFormsGiveTheScalarFormsSumsAndBytes) {
    for (SimdForm form : norbtest::VectorForms()) {
        if (!HasWBForm(form)) continue;
        EXPECT_EQ("", kernel_harness::CompareForms(kWB, form)) << SimdFormName(form);
    }
}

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
