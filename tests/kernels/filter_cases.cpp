// Cases of the shared image kernels (FilterKernels) for the kernel equality
// harness: one generator per record entry, in the family table at the end.
#include <gtest/gtest.h>

#include <cstring>

#include "filter/filter.h"
#include "filter/filter_kernels.h"
#include "kernels/kernel_families.h"
#include "support/forms.h"
#include "support/kernel_harness.h"

namespace {

using kernel_harness::EntryCase;
using kernel_harness::FillPlane;
using kernel_harness::FillRandom;
using kernel_harness::GuardedBuffer;
using kernel_harness::KernelCase;
using kernel_harness::KernelRun;
using kernel_harness::Pattern;
using kernel_harness::Rng;

size_t Pixels(const KernelCase &c) { return static_cast<size_t>(c.width) * static_cast<size_t>(c.height); }
// 32-bit buffers keep 4-byte alignment; the rest of the misalignment applies.
uint32_t WordMisalign(const KernelCase &c) { return c.misalign & ~3u; }

// The case's plane, row step = width (the guided filter's layout).
GuardedBuffer *Plane(const KernelCase &c, KernelRun *out, uint32_t seed_offset = 0) {
    GuardedBuffer *b = out->Buffer(Pixels(c), c.misalign ^ 5u);
    FillPlane(b->data(), c.width, c.height, c.width, c.pattern, c.seed + seed_offset);
    return b;
}

GuardedBuffer *ZeroItg(const KernelCase &c, KernelRun *out) {
    const size_t words = static_cast<size_t>(FilterItgMinElements(c.width, c.height, c.radius));
    return out->Buffer(4 * words, WordMisalign(c), 0);
}

GuardedBuffer *CountMap(const KernelCase &c, KernelRun *out) {
    GuardedBuffer *coef = out->Buffer(4 * Pixels(c), WordMisalign(c) ^ 8u);
    coef->Unseal();
    BoxCountMap(c.radius, coef->as<int32_t>(), c.width, c.height);
    coef->Seal();
    return coef;
}

void AddItg(const KernelCase &c, GuardedBuffer *itg, KernelRun *out) {
    out->AddOutput("itg", itg, 4, FilterItgRowLength(c.width, c.radius));
}

void RunIntegral(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    GuardedBuffer *in = Plane(c, out);
    GuardedBuffer *itg = ZeroItg(c, out);
    out->Call([&] { k.filter.integral(itg->as<uint32_t>(), in->data(), c.width, c.height, FilterPad(c.radius)); });
    AddItg(c, itg, out);
}

void RunIntegralSquared(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    GuardedBuffer *in = Plane(c, out);
    GuardedBuffer *itg = ZeroItg(c, out);
    out->Call(
        [&] { k.filter.integral_squared(itg->as<uint32_t>(), in->data(), c.width, c.height, FilterPad(c.radius)); });
    AddItg(c, itg, out);
}

// Inputs of the box means: an integral image of the case's plane with the
// count map, or (one case in four) arbitrary words and counts, which must
// still give the same bytes in every form.
struct MeanInputs {
    GuardedBuffer *itg;
    GuardedBuffer *coef;
};
MeanInputs BoxMeanInputs(const KernelCase &c, bool squared, KernelRun *out) {
    GuardedBuffer *in = Plane(c, out);
    GuardedBuffer *itg = ZeroItg(c, out);
    GuardedBuffer *coef = CountMap(c, out);
    itg->Unseal();
    if (c.seed % 4 == 0) {
        FillRandom(itg->data(), itg->size(), c.seed);
        coef->Unseal();
        FillRandom(coef->data(), coef->size(), c.seed + 1);
        int32_t *counts = coef->as<int32_t>();
        for (size_t i = 0; i < Pixels(c); i += 7) counts[i] = static_cast<int32_t>(i % 3);  // 0, 1, 2
        coef->Seal();
    } else if (squared) {
        FilterIntegralSquaredScalar(itg->as<uint32_t>(), in->data(), c.width, c.height, FilterPad(c.radius));
    } else {
        FilterIntegralScalar(itg->as<uint32_t>(), in->data(), c.width, c.height, FilterPad(c.radius));
    }
    itg->Seal();
    return MeanInputs{itg, coef};
}

void RunBoxMean(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    const MeanInputs m = BoxMeanInputs(c, false, out);
    GuardedBuffer *mean = out->Buffer(Pixels(c), c.misalign, 0xCD);
    out->Call([&] {
        k.filter.box_mean(mean->data(), m.itg->as<uint32_t>(), m.coef->as<int32_t>(), c.width, c.height,
                          FilterPad(c.radius), c.radius);
    });
    out->AddOutput("mean_i", mean, 1, c.width);
}

void RunBoxMeanSquared(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    const MeanInputs m = BoxMeanInputs(c, true, out);
    // Any byte address: inside the scratch area mean_ii follows W*H bytes.
    GuardedBuffer *mean = out->Buffer(2 * Pixels(c), c.misalign, 0xCD);
    out->Call([&] {
        k.filter.box_mean_squared(mean->data(), m.itg->as<uint32_t>(), m.coef->as<int32_t>(), c.width, c.height,
                                  FilterPad(c.radius), c.radius);
    });
    out->AddOutput("mean_ii", mean, 2, c.width);
}

// Means from the scalar passes, or (odd seeds) arbitrary values including
// variances that make the denominator 0.
void RunCombine(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    GuardedBuffer *in = Plane(c, out);
    GuardedBuffer *mean_i = out->Buffer(Pixels(c), c.misalign ^ 3u);
    GuardedBuffer *mean_ii = out->Buffer(2 * Pixels(c), c.misalign ^ 9u);
    mean_i->Unseal();
    mean_ii->Unseal();
    if (c.seed % 2 == 1) {
        FillRandom(mean_i->data(), mean_i->size(), c.seed + 2);
        FillRandom(mean_ii->data(), mean_ii->size(), c.seed + 3);
        for (size_t i = 0; i < Pixels(c); i += 5) {
            const uint32_t m = mean_i->data()[i];
            FilterStore16(mean_ii->data(), static_cast<ptrdiff_t>(i),
                          static_cast<uint16_t>(m * m - static_cast<uint32_t>(kFilterEpsUnits)));
        }
    } else {
        std::vector<uint32_t> itg(static_cast<size_t>(FilterItgMinElements(c.width, c.height, c.radius)), 0);
        std::vector<int32_t> coef(Pixels(c));
        BoxCountMap(c.radius, coef.data(), c.width, c.height);
        const int32_t p = FilterPad(c.radius);
        FilterIntegralScalar(itg.data(), in->data(), c.width, c.height, p);
        FilterBoxMeanScalar(mean_i->data(), itg.data(), coef.data(), c.width, c.height, p, c.radius);
        FilterIntegralSquaredScalar(itg.data(), in->data(), c.width, c.height, p);
        FilterBoxMeanSquaredScalar(mean_ii->data(), itg.data(), coef.data(), c.width, c.height, p, c.radius);
    }
    mean_i->Seal();
    mean_ii->Seal();
    GuardedBuffer *output = out->Buffer(Pixels(c), c.misalign, 0xCD);
    out->Call([&] {
        k.filter.combine(mean_ii->data(), mean_i->data(), kFilterEpsUnits, output->data(), in->data(),
                         static_cast<ptrdiff_t>(Pixels(c)));
    });
    out->AddOutput("output", output, 1, c.width);
}

// Two calls on the same buffers, another plane first: the second result
// must not depend on what the first left behind.
void RunGuide(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    GuardedBuffer *first = Plane(c, out, 77);
    GuardedBuffer *in = Plane(c, out);
    GuardedBuffer *coef = CountMap(c, out);
    GuardedBuffer *itg = ZeroItg(c, out);
    GuardedBuffer *scratch = out->Buffer(static_cast<size_t>(FilterScratchBytes(c.width, c.height)),
                                         (c.misalign * 7u) & 15u, 0xEE);
    GuardedBuffer *output = out->Buffer(Pixels(c), c.misalign ^ 12u, 0xCD);
    out->Call([&] {
        k.filter.guide(scratch->data(), first->data(), output->data(), coef->as<int32_t>(), itg->as<uint32_t>(),
                       c.width, c.height, c.radius);
        k.filter.guide(scratch->data(), in->data(), output->data(), coef->as<int32_t>(), itg->as<uint32_t>(), c.width,
                       c.height, c.radius);
    });
    out->AddOutput("output", output, 1, c.width);
    AddItg(c, itg, out);
}

std::vector<KernelCase> GuideCases() {
    using kernel_harness::PlaneCase;
    std::vector<KernelCase> cases = kernel_harness::StandardCases();
    // Window sums of squares beyond 2^31: r = 256 on a full plane, and the
    // same wrap on a plane large enough for the one-sweep form's rings.
    cases.push_back(PlaneCase(7, 600, 600, 600, 0, Pattern::kFull, 256));
    cases.push_back(PlaneCase(9, 1200, 1200, 1200, 4, Pattern::kFull, 100));
    // Planes tall enough for the fused form's ring of integral rows to live
    // in the scratch area, at widths off the vector groups.
    const int32_t tall[][3] = {{333, 200, 16}, {1001, 51, 8}, {250, 131, 32},
                               {72, 600, 23},  {640, 90, 0},  {515, 77, 1}};
    uint32_t seed = 30;
    for (const auto &t : tall) {
        const uint32_t n = seed++;
        cases.push_back(PlaneCase(n, t[0], t[1], t[0], seed % 16,
                                  static_cast<Pattern>(seed % kernel_harness::kPatternCount), t[2]));
    }
    // A front-end frame: 1080p luma, r = 16.
    cases.push_back(PlaneCase(8, 1920, 1080, 1920, 0, Pattern::kRandom, 16));
    return cases;
}

void RunBlend(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    const size_t bytes = static_cast<size_t>(c.stride) * static_cast<size_t>(c.height);
    GuardedBuffer *in = out->Buffer(bytes, c.misalign);
    GuardedBuffer *smooth = out->Buffer(bytes, c.misalign ^ 6u);
    in->Unseal();
    smooth->Unseal();
    FillPlane(in->data(), c.stride, c.height, c.stride, c.pattern, c.seed);
    FillPlane(smooth->data(), c.stride, c.height, c.stride, Pattern::kRandom, c.seed + 1);
    in->Seal();
    smooth->Seal();
    const bool in_place = c.seed % 2 == 0;
    GuardedBuffer *output = in_place ? in : out->Buffer(bytes, c.misalign ^ 10u, 0xCD);
    const int32_t x0 = c.width / 5;
    const int32_t x1 = c.width - c.width / 7;
    const int32_t y0 = c.height / 4;
    const ptrdiff_t start = static_cast<ptrdiff_t>(y0) * c.stride + x0;
    out->Call([&] {
        k.filter.blend(output->data() + start, in->data() + start, smooth->data() + start, FilterBlendWeights(c.factor),
                       c.stride, c.height - y0, x1 - x0);
    });
    out->AddOutput(in_place ? "output (in place)" : "output", output, 1, c.stride);
}

// Chroma planes of half the case's size inside luma of the case's size; the
// regions start one chroma sample in where there is room.
void RunSaturation(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    // The modules' factors, and gains so small that the vector form's
    // single-precision fused multiply-add is exact only just (about 2^-19)
    // or not at all (about 2^-23, taken the double-precision way).
    static const float kFactors[][3] = {{1.0f, 5.0f, 2.0f}, {1.0f, 3.0f, 1.0f},  {0.37f, 5.0f, 2.0f},
                                        {2.0f, 5.0f, 2.0f}, {1e-6f, 5.0f, 2.0f}, {5e-8f, 5.0f, 2.0f}};
    const float *f = kFactors[c.seed % 6];
    const int32_t cw = c.width / 2 + 1;
    const int32_t ch = c.height / 2 + 1;
    const int32_t cstride = cw + (c.stride - c.width);
    const size_t luma_bytes = static_cast<size_t>(c.stride) * static_cast<size_t>(c.height);
    const size_t chroma_bytes = static_cast<size_t>(cstride) * static_cast<size_t>(ch);
    GuardedBuffer *luma = out->Buffer(luma_bytes, c.misalign);
    GuardedBuffer *u = out->Buffer(chroma_bytes, c.misalign ^ 1u);
    GuardedBuffer *v = out->Buffer(chroma_bytes, c.misalign ^ 2u);
    for (GuardedBuffer *b : {luma, u, v}) b->Unseal();
    FillPlane(luma->data(), c.stride, c.height, c.stride, c.pattern, c.seed);
    FillPlane(u->data(), cstride, ch, cstride, Pattern::kRandom, c.seed + 1);
    FillPlane(v->data(), cstride, ch, cstride, Pattern::kRampX, c.seed + 2);
    for (GuardedBuffer *b : {luma, u, v}) b->Seal();
    const XMat luma_mat = xPlaneMat(luma->data(), c.stride, c.height, c.width);
    const XMat u_mat = xPlaneMat(u->data(), cstride, ch, cw);
    const XMat v_mat = xPlaneMat(v->data(), cstride, ch, cw);
    const int32_t off = (c.width >= 4 && c.height >= 4) ? 1 : 0;
    const int32_t rows = c.height / 2 - off;
    const int32_t cols = c.width / 2 - off;
    XMat ly, lu, lv;
    xSubMat(&luma_mat, 2 * off, 2 * off, 2 * cols, 2 * rows, &ly);
    xSubMat(&u_mat, off, off, cols, rows, &lu);
    xSubMat(&v_mat, off, off, cols, rows, &lv);
    out->Call([&] { EXPECT_EQ(XERROR_NONE, k.filter.saturation(&lu, &ly, &lv, f[0], f[1], f[2])); });
    out->AddOutput("u", u, 1, cstride);
    out->AddOutput("v", v, 1, cstride);
}


std::vector<KernelCase> SaturationCases() {
    std::vector<KernelCase> cases = kernel_harness::StandardCases();
    // Large enough for the table form (the small ones run per sample).
    kernel_harness::AddSizedCases(&cases, {{400, 300}, {1001, 51}, {181, 183}, {1920, 1080}}, 50, 3, 8);
    return cases;
}

// The level lookup over a region starting a fifth of the way into the rows,
// through a table drawn from the seed: in place (even seeds) or into another
// plane of its own row step.
void RunLookup(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    GuardedBuffer *plane = kernel_harness::StridedPlane(c, out);
    uint8_t table[256];
    FillRandom(table, sizeof table, c.seed + 5);
    const int32_t x0 = c.width / 5;
    const XMat whole = xPlaneMat(plane->data(), c.stride, c.height, c.width);
    XMat region;
    xSubMat(&whole, x0, 0, c.width - x0, c.height, &region);
    const bool in_place = c.seed % 2 == 0;
    const int32_t dst_step = c.width - x0 + static_cast<int32_t>(c.seed % 5);
    GuardedBuffer *dst = in_place ? plane
                                  : out->Buffer(static_cast<size_t>(dst_step) * static_cast<size_t>(c.height),
                                                c.misalign ^ 7u, 0xCD);
    out->Call([&] {
        if (in_place) {
            RegionLookup(&k.filter, &region, region.data.ptr, region.step, table);
        } else {
            RegionLookup(&k.filter, &region, dst->data(), dst_step, table);
        }
    });
    out->AddOutput(in_place ? "plane (in place)" : "dst", dst, 1, in_place ? c.stride : dst_step);
}

constexpr EntryCase kFilterEntries[] = {
    HARNESS_ENTRY(FilterKernels, integral, RunIntegral, GuideCases),
    HARNESS_ENTRY(FilterKernels, integral_squared, RunIntegralSquared, GuideCases),
    HARNESS_ENTRY(FilterKernels, box_mean, RunBoxMean, nullptr),
    HARNESS_ENTRY(FilterKernels, box_mean_squared, RunBoxMeanSquared, GuideCases),
    HARNESS_ENTRY(FilterKernels, combine, RunCombine, nullptr),
    HARNESS_ENTRY(FilterKernels, guide, RunGuide, GuideCases),
    HARNESS_ENTRY(FilterKernels, blend, RunBlend, nullptr),
    HARNESS_ENTRY(FilterKernels, saturation, RunSaturation, SaturationCases),
    HARNESS_ENTRY(FilterKernels, lookup, RunLookup, SaturationCases),
};

}  // namespace

HARNESS_FAMILY(kFilterFamily, filter, kFilterEntries);
