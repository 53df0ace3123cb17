// Cases of the dehaze stretch's kernels (DehazeKernels) for the kernel
// equality harness.
#include "dehaze/dehaze_kernels.h"
#include "kernels/kernel_families.h"
#include "support/kernel_harness.h"

namespace {

using kernel_harness::EntryCase;
using kernel_harness::GuardedBuffer;
using kernel_harness::KernelCase;
using kernel_harness::KernelRun;
using kernel_harness::Pattern;

// The dehaze stretch's remap: a region starting a fifth of the way into the
// rows, on which each row (or, for seeds divisible by 3, the whole region at
// once) gets its own low level and delta, low + delta <= 255 as the
// histogram gives them.
void RunStretchRemap(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    GuardedBuffer *plane = kernel_harness::StridedPlane(c, out);
    const int32_t x0 = c.width / 5;
    const XMat whole = xPlaneMat(plane->data(), c.stride, c.height, c.width);
    auto levels = [&](int32_t i, int32_t *low, int32_t *delta) {
        *delta = 1 + static_cast<int32_t>((c.seed * 31u + static_cast<uint32_t>(i) * 16u) % 255u);
        *low = static_cast<int32_t>((c.seed * 7u + static_cast<uint32_t>(i) * 13u) % static_cast<uint32_t>(256 - *delta));
    };
    const bool one_region = c.seed % 3 == 0;
    out->Call([&] {
        for (int32_t i = 0; i < (one_region ? 1 : c.height); ++i) {
            XMat region;
            xSubMat(&whole, x0, one_region ? 0 : i, c.width - x0, one_region ? c.height : 1, &region);
            int32_t low, delta;
            levels(i, &low, &delta);
            uint8_t table[kDehazeLevels];
            DehazeStretchTable(low, delta, table);
            k.dehaze.remap(&region, low, delta, table);
        }
    });
    out->AddOutput("plane", plane, 1, c.stride);
}

std::vector<KernelCase> StretchCases() {
    std::vector<KernelCase> cases = kernel_harness::StandardCases();
    // Every delta with several low levels, one row each, on rows of every
    // level.
    cases.push_back(kernel_harness::PlaneCase(1, 333, 1020, 336, 3, Pattern::kRampX));
    cases.push_back(kernel_harness::PlaneCase(2, 333, 1020, 336, 3, Pattern::kRandom));
    return cases;
}

constexpr EntryCase kDehazeEntries[] = {
    HARNESS_ENTRY(DehazeKernels, remap, RunStretchRemap, StretchCases),
};

}  // namespace

HARNESS_FAMILY(kDehazeFamily, dehaze, kDehazeEntries);
