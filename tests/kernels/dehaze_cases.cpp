// Cases of the dehaze stretch's kernels (DehazeKernels) for the kernel
// equality harness.
#include <vector>

#include "dehaze/dehaze_kernels.h"
#include "filter/colour.h"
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
        *low = static_cast<int32_t>((c.seed * 7u + static_cast<uint32_t>(i) * 13u) %
                                    static_cast<uint32_t>(256 - *delta));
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

// The own mode's rows of sites as its pipeline chains them over the case's
// plane (every row pair and its chroma row): the dark channel, the dark
// channel against an airlight from the seed, and the recovery with
// transmissions from the pattern (the floor included), in the stream's
// range and matrix from the seed. Compared: luma, U, V, the site planes and
// the row sums.
void RunOwnRows(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    const int32_t rows = c.height / 2 > 0 ? c.height / 2 : 1;
    const int32_t n = c.width / 2;
    const size_t plane = static_cast<size_t>(c.stride) * static_cast<size_t>(rows);
    GuardedBuffer *luma = out->Buffer(2 * plane, c.misalign);
    GuardedBuffer *u = out->Buffer(plane, c.misalign ^ 5u);
    GuardedBuffer *v = out->Buffer(plane, c.misalign ^ 9u);
    GuardedBuffer *trans = out->Buffer(plane, c.misalign ^ 3u);
    GuardedBuffer *ymin = out->Buffer(plane, c.misalign ^ 6u);
    GuardedBuffer *dark = out->Buffer(plane, c.misalign ^ 10u);
    GuardedBuffer *against = out->Buffer(plane, c.misalign ^ 12u);
    GuardedBuffer *sums = out->Buffer(static_cast<size_t>(8 * rows), 0);
    for (GuardedBuffer *b : {luma, u, v, trans}) b->Unseal();
    FillPlane(luma->data(), c.stride, 2 * rows, c.stride, c.pattern, c.seed);
    FillPlane(u->data(), c.stride, rows, c.stride, Pattern::kRandom, c.seed + 3);
    FillPlane(v->data(), c.stride, rows, c.stride, c.pattern, c.seed + 5);
    FillPlane(trans->data(), c.stride, rows, c.stride, Pattern::kRandom, c.seed + 7);
    for (GuardedBuffer *b : {luma, u, v, trans}) b->Seal();

    XOwnMode own{};
    own.on = 1;
    own.full_range = static_cast<int32_t>(c.seed & 1u);
    own.bt709 = static_cast<int32_t>((c.seed >> 1) & 1u);
    const XColour colour = xColourOf(own);
    const XChannelGains cg = xChannelGainsOf(colour);
    DehazeSiteColour sites{
        colour.range.black * 16,
        cg.r_v,
        cg.g_u,
        cg.g_v,
        cg.b_u,
        static_cast<int32_t>(255.0 * 65536.0 / (colour.luma_span * 16.0) + 0.5),
        {static_cast<int32_t>(1 + c.seed * 977u % 8160u), static_cast<int32_t>(1 + c.seed * 571u % 8160u),
         static_cast<int32_t>(1 + c.seed * 313u % 8160u)}};
    std::vector<int32_t> gain(256), gain_c(256);
    for (int32_t t = 0; t < 256; ++t) {
        const int32_t tt = t < 26 ? 26 : t;
        gain[t] = (255 * 4096 + tt / 2) / tt;
        gain_c[t] = gain[t] * static_cast<int32_t>(8 + c.seed % 5) / 10;
    }
    const DehazeRecovery recovery{
        gain.data(),
        gain_c.data(),
        {static_cast<int32_t>(c.seed * 37u % 4081u), static_cast<int32_t>(c.seed * 53u % 4081u),
         static_cast<int32_t>(c.seed * 71u % 4081u)},
        colour.range.black,
        colour.range.white,
        colour.range.c_low,
        colour.range.c_high};
    int32_t *row_sums = sums->as<int32_t>();
    out->Call([&] {
        for (int32_t i = 0; i < rows; ++i) {
            const ptrdiff_t at = static_cast<ptrdiff_t>(i) * c.stride;
            uint8_t *y0 = luma->data() + 2 * at;
            row_sums[2 * i] = k.dehaze.dark(ymin->data() + at, dark->data() + at, y0, y0 + c.stride, u->data() + at,
                                            v->data() + at, n, &sites);
            k.dehaze.against(against->data() + at, ymin->data() + at, u->data() + at, v->data() + at, n, &sites);
            row_sums[2 * i + 1] = k.dehaze.recover(y0, y0 + c.stride, u->data() + at, v->data() + at,
                                                   trans->data() + at, n, &recovery);
        }
    });
    out->AddOutput("luma", luma, 1, c.stride);
    out->AddOutput("u", u, 1, c.stride);
    out->AddOutput("v", v, 1, c.stride);
    out->AddOutput("ymin", ymin, 1, c.stride);
    out->AddOutput("dark", dark, 1, c.stride);
    out->AddOutput("against", against, 1, c.stride);
    out->AddOutput("row sums", sums, 4, 2);
}

std::vector<KernelCase> OwnRowCases() {
    std::vector<KernelCase> cases = kernel_harness::StandardCases();
    kernel_harness::AddSizedCases(&cases, {{400, 300}, {181, 183}, {1920, 64}}, 300, 1, 7);
    return cases;
}

constexpr EntryCase kDehazeEntries[] = {
    HARNESS_ENTRY(DehazeKernels, remap, RunStretchRemap, StretchCases),
    HARNESS_ENTRY(DehazeKernels, dark, RunOwnRows, OwnRowCases),
    HARNESS_ENTRY(DehazeKernels, against, RunOwnRows, OwnRowCases),
    HARNESS_ENTRY(DehazeKernels, recover, RunOwnRows, OwnRowCases),
};

}  // namespace

HARNESS_FAMILY(kDehazeFamily, dehaze, kDehazeEntries);
