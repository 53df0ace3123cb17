// Cases of the white-balance kernels (WBKernels) for the kernel equality
// harness: sums and bytes alike.
#include <cstring>
#include <vector>

#include "kernels/kernel_families.h"
#include "support/kernel_harness.h"
#include "wb/wb_kernels.h"

namespace {
using kernel_harness::EntryCase;
using kernel_harness::FillPlane;
using kernel_harness::KernelCase;
using kernel_harness::KernelRun;
using kernel_harness::Pattern;

// A case's planes: luma of width x height in the case's pattern, chroma of
// cw columns and the ceil-half height, U and V in the patterns given.
struct WBPlanes {
    int32_t cw, ch, ys, cs;
    kernel_harness::GuardedBuffer *y, *u, *v;
};
WBPlanes MakePlanes(const KernelCase &c, int32_t cw, Pattern u_pattern, Pattern v_pattern, KernelRun *out) {
    WBPlanes p{cw, (c.height + 1) / 2, c.stride, cw + (c.stride - c.width) / 2, nullptr, nullptr, nullptr};
    p.y = out->Buffer(static_cast<size_t>(p.ys) * c.height, c.misalign);
    p.u = out->Buffer(static_cast<size_t>(p.cs) * p.ch, c.misalign ^ 3u);
    p.v = out->Buffer(static_cast<size_t>(p.cs) * p.ch, c.misalign ^ 9u);
    for (kernel_harness::GuardedBuffer *b : {p.y, p.u, p.v}) b->Unseal();
    FillPlane(p.y->data(), c.width, c.height, p.ys, c.pattern, c.seed);
    FillPlane(p.u->data(), cw, p.ch, p.cs, u_pattern, c.seed + 1);
    FillPlane(p.v->data(), cw, p.ch, p.cs, v_pattern, c.seed + 2);
    for (kernel_harness::GuardedBuffer *b : {p.y, p.u, p.v}) b->Seal();
    return p;
}

// One case: a luma plane of width x height, chroma of the ceil-half size
// (what the module allows), every row summed and then every row of U and V
// shifted by a mean drawn from the seed, as the module does.
void RunWB(const InstanceKernels &kernels, const KernelCase &c, KernelRun *out) {
    const WBKernels &k = kernels.wb;
    // Chroma near neutral, so that near-grey samples occur in every pattern.
    const WBPlanes pl = MakePlanes(c, (c.width + 1) / 2, Pattern::kNoisyFlat, c.pattern, out);
    const int32_t cw = pl.cw, ch = pl.ch, ys = pl.ys, cs = pl.cs;
    kernel_harness::GuardedBuffer *y = pl.y, *u = pl.u, *v = pl.v;

    kernel_harness::GuardedBuffer *sums = out->Buffer(static_cast<size_t>(ch) * sizeof(WBSums), 0);
    const int32_t means[] = {-255, -128, -37, -1, 0, 1, 9, 127, 255};
    const int32_t mean = means[c.seed % (sizeof means / sizeof means[0])];
    out->Call([&] {
        for (int32_t r = 0; r < ch; ++r) {
            WBSums s{0, 0, 0, 0};
            k.chroma_sums_row(y->data() + static_cast<ptrdiff_t>(2 * r < c.height ? 2 * r : c.height - 1) * ys,
                              u->data() + static_cast<ptrdiff_t>(r) * cs, v->data() + static_cast<ptrdiff_t>(r) * cs,
                              cw, &s);
            sums->Unseal();
            std::memcpy(sums->data() + static_cast<size_t>(r) * sizeof(WBSums), &s, sizeof s);
            sums->Seal();
        }
        for (int32_t r = 0; r < ch; ++r) {
            k.subtract_mean_row(u->data() + static_cast<ptrdiff_t>(r) * cs, cw, mean);
            k.subtract_mean_row(v->data() + static_cast<ptrdiff_t>(r) * cs, cw, -mean);
        }
    });
    out->AddOutput("sums", sums, 4, 4);
    out->AddOutput("u", u, 1, cs);
    out->AddOutput("v", v, 1, cs);
}

// The steady mode's gains: chroma of the ceil-half size from two luma rows
// per chroma row (the last one twice on an odd height), with coefficients of
// casts up to gains of 0.5 and 2 in either range, drawn from the seed.
void RunWBGain(const InstanceKernels &kernels, const KernelCase &c, KernelRun *out) {
    const WBKernels &k = kernels.wb;
    const WBPlanes pl = MakePlanes(c, c.width / 2, c.pattern, Pattern::kNoisyFlat, out);
    const int32_t cw = pl.cw, ch = pl.ch, ys = pl.ys, cs = pl.cs;
    kernel_harness::GuardedBuffer *y = pl.y, *u = pl.u, *v = pl.v;
    const WBGainCoeffs sets[] = {
        {-3120, 21000, -2400, 1800, -900, 12100, 16, 16, 240},
        {9000, 8200, 3100, -9900, 2500, 30000, 0, 0, 255},
        {0, 16384, 0, 0, 0, 16384, 16, 16, 240},
        {-32767, 32767, -32767, 32767, -32767, 32767, 0, 0, 255},
    };
    const WBGainCoeffs &g = sets[c.seed % (sizeof sets / sizeof sets[0])];
    out->Call([&] {
        for (int32_t r = 0; r < ch; ++r) {
            const int32_t r1 = 2 * r + 1 < c.height ? 2 * r + 1 : 2 * r;
            k.gain_row(y->data() + static_cast<ptrdiff_t>(2 * r) * ys, y->data() + static_cast<ptrdiff_t>(r1) * ys,
                       u->data() + static_cast<ptrdiff_t>(r) * cs, v->data() + static_cast<ptrdiff_t>(r) * cs, cw, g);
        }
    });
    out->AddOutput("u", u, 1, cs);
    out->AddOutput("v", v, 1, cs);
}

// The standard geometries, and rows long enough that the 16-bit running sums
// of the AVX-512 form must be widened along the row (every sample near grey
// at the largest luma).
std::vector<KernelCase> WBCases() {
    std::vector<KernelCase> cases = kernel_harness::StandardCases();
    cases.push_back(kernel_harness::PlaneCase(3, 8450, 3, 8452, 5, Pattern::kFull));
    return cases;
}

// The entries through the module's order: sums, then the mean removal; and
// the steady mode's gains.
constexpr EntryCase kWBEntries[] = {
    HARNESS_ENTRY(WBKernels, chroma_sums_row, RunWB, WBCases),
    HARNESS_ENTRY(WBKernels, subtract_mean_row, RunWB, WBCases),
    HARNESS_ENTRY(WBKernels, gain_row, RunWBGain, WBCases),
};

}  // namespace

HARNESS_FAMILY(kWBFamily, wb, kWBEntries);
