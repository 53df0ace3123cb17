// Kernel equality harness: every vector form of every kernel against its
// scalar form, byte for byte, outputs and guard bytes alike.
//
// Adding a kernel (for instance a module's own vector kernel): write one
// function `void RunMyKernel(SimdForm form, const KernelCase &c, KernelRun *out)`
// that
//   1. makes every input and output with out->Buffer(bytes, misalign, fill)
//      (guarded, at the case's misalignment), fills the inputs from the case
//      with FillPlane / FillRandom (same bytes for every form: derive all
//      content from c.seed and c.pattern only),
//   2. calls the kernel of `form` from the module's own per-form table,
//   3. registers each output with out->AddOutput(name, buffer, element
//      size, elements per row);
// then add one row { "MyKernel", HasMyForm, RunMyKernel, nullptr } to
// kEntries below (a cases function other than nullptr can adapt the
// standard geometries, e.g. to add large planes). Forms the processor lacks
// are skipped; a mismatch names the kernel, form, seed, case and the first
// differing coordinate.
#include <gtest/gtest.h>

#include <cstring>

#include "dehaze/dehaze_kernels.h"
#include "filter/filter.h"
#include "filter/filter_kernels.h"
#include "support/forms.h"
#include "support/kernel_harness.h"

namespace {

using kernel_harness::FillPlane;
using kernel_harness::FillRandom;
using kernel_harness::GuardedBuffer;
using kernel_harness::KernelCase;
using kernel_harness::KernelEntry;
using kernel_harness::KernelRun;
using kernel_harness::Pattern;
using kernel_harness::Rng;

const FilterKernels &Filter(SimdForm form) { return norbtest::KernelsAt(form).filter; }
bool HasFilterForm(SimdForm) { return true; }

size_t Pixels(const KernelCase &c) { return static_cast<size_t>(c.width) * static_cast<size_t>(c.height); }
// 32-bit buffers keep 4-byte alignment; the rest of the misalignment applies.
uint32_t WordMisalign(const KernelCase &c) { return c.misalign & ~3u; }

// The case's plane, row step = width (the guided filter's layout).
GuardedBuffer *Plane(const KernelCase &c, KernelRun *out, uint32_t seed_offset = 0) {
    GuardedBuffer *b = out->Buffer(Pixels(c), c.misalign ^ 5u);
    FillPlane(b->data(), c.width, c.height, c.width, c.pattern, c.seed + seed_offset);
    return b;
}

// The case's plane with its row step, every byte of the step filled.
GuardedBuffer *StridedPlane(const KernelCase &c, KernelRun *out) {
    GuardedBuffer *b = out->Buffer(static_cast<size_t>(c.stride) * static_cast<size_t>(c.height), c.misalign);
    b->Unseal();
    FillPlane(b->data(), c.stride, c.height, c.stride, c.pattern, c.seed);
    b->Seal();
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

void RunIntegral(SimdForm form, const KernelCase &c, KernelRun *out) {
    GuardedBuffer *in = Plane(c, out);
    GuardedBuffer *itg = ZeroItg(c, out);
    Filter(form).integral(itg->as<uint32_t>(), in->data(), c.width, c.height, FilterPad(c.radius));
    AddItg(c, itg, out);
}

void RunIntegralSquared(SimdForm form, const KernelCase &c, KernelRun *out) {
    GuardedBuffer *in = Plane(c, out);
    GuardedBuffer *itg = ZeroItg(c, out);
    Filter(form).integral_squared(itg->as<uint32_t>(), in->data(), c.width, c.height, FilterPad(c.radius));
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

void RunBoxMean(SimdForm form, const KernelCase &c, KernelRun *out) {
    const MeanInputs m = BoxMeanInputs(c, false, out);
    GuardedBuffer *mean = out->Buffer(Pixels(c), c.misalign, 0xCD);
    Filter(form).box_mean(mean->data(), m.itg->as<uint32_t>(), m.coef->as<int32_t>(), c.width, c.height,
                          FilterPad(c.radius), c.radius);
    out->AddOutput("mean_i", mean, 1, c.width);
}

void RunBoxMeanSquared(SimdForm form, const KernelCase &c, KernelRun *out) {
    const MeanInputs m = BoxMeanInputs(c, true, out);
    // Any byte address: inside the scratch area mean_ii follows W*H bytes.
    GuardedBuffer *mean = out->Buffer(2 * Pixels(c), c.misalign, 0xCD);
    Filter(form).box_mean_squared(mean->data(), m.itg->as<uint32_t>(), m.coef->as<int32_t>(), c.width,
                                  c.height, FilterPad(c.radius), c.radius);
    out->AddOutput("mean_ii", mean, 2, c.width);
}

// Means from the scalar passes, or (odd seeds) arbitrary values including
// variances that make the denominator 0.
void RunCombine(SimdForm form, const KernelCase &c, KernelRun *out) {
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
    Filter(form).combine(mean_ii->data(), mean_i->data(), kFilterEpsUnits, output->data(),
                         in->data(), static_cast<ptrdiff_t>(Pixels(c)));
    out->AddOutput("output", output, 1, c.width);
}

// Two calls on the same buffers, another plane first: the second result
// must not depend on what the first left behind.
void RunGuide(SimdForm form, const KernelCase &c, KernelRun *out) {
    GuardedBuffer *first = Plane(c, out, 77);
    GuardedBuffer *in = Plane(c, out);
    GuardedBuffer *coef = CountMap(c, out);
    GuardedBuffer *itg = ZeroItg(c, out);
    GuardedBuffer *scratch = out->Buffer(static_cast<size_t>(FilterScratchBytes(c.width, c.height)),
                                         (c.misalign * 7u) & 15u, 0xEE);
    GuardedBuffer *output = out->Buffer(Pixels(c), c.misalign ^ 12u, 0xCD);
    const FilterKernels &k = Filter(form);
    k.guide(scratch->data(), first->data(), output->data(), coef->as<int32_t>(), itg->as<uint32_t>(),
            c.width, c.height, c.radius);
    k.guide(scratch->data(), in->data(), output->data(), coef->as<int32_t>(), itg->as<uint32_t>(), c.width,
            c.height, c.radius);
    out->AddOutput("output", output, 1, c.width);
    AddItg(c, itg, out);
}

std::vector<KernelCase> GuideCases() {
    std::vector<KernelCase> cases = kernel_harness::StandardCases();
    KernelCase wrap;  // window sums of squares beyond 2^31: r = 256 on a full plane
    wrap.seed = 7;
    wrap.width = 600;
    wrap.height = 600;
    wrap.stride = 600;
    wrap.radius = 256;
    wrap.pattern = Pattern::kFull;
    cases.push_back(wrap);
    // The same wrap on a plane large enough for the one-sweep form's rings.
    wrap.seed = 9;
    wrap.width = 1200;
    wrap.height = 1200;
    wrap.stride = 1200;
    wrap.radius = 100;
    wrap.misalign = 4;
    cases.push_back(wrap);
    // Planes tall enough for the fused form's ring of integral rows to live
    // in the scratch area, at widths off the vector groups.
    const int32_t tall[][3] = {{333, 200, 16}, {1001, 51, 8}, {250, 131, 32}, {72, 600, 23},
                               {640, 90, 0},   {515, 77, 1}};
    uint32_t seed = 30;
    for (const auto &t : tall) {
        KernelCase c;
        c.seed = seed++;
        c.width = t[0];
        c.height = t[1];
        c.stride = t[0];
        c.radius = t[2];
        c.misalign = seed % 16;
        c.pattern = static_cast<Pattern>(seed % kernel_harness::kPatternCount);
        cases.push_back(c);
    }
    KernelCase frame;  // a front-end frame: 1080p luma, r = 16
    frame.seed = 8;
    frame.width = 1920;
    frame.height = 1080;
    frame.stride = 1920;
    frame.radius = 16;
    frame.pattern = Pattern::kRandom;
    cases.push_back(frame);
    return cases;
}

void RunBlend(SimdForm form, const KernelCase &c, KernelRun *out) {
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
    Filter(form).blend(output->data() + start, in->data() + start, smooth->data() + start,
                       FilterBlendWeights(c.factor), c.stride, c.height - y0, x1 - x0);
    out->AddOutput(in_place ? "output (in place)" : "output", output, 1, c.stride);
}

// Chroma planes of half the case's size inside luma of the case's size; the
// regions start one chroma sample in where there is room.
using SaturationFn = uint32_t (*)(const XMat *, const XMat *, const XMat *, float, float, float);
void RunSaturationWith(SaturationFn saturation, const KernelCase &c, KernelRun *out) {
    // The modules' factors, and gains so small that the vector form's
    // single-precision fused multiply-add is exact only just (about 2^-19)
    // or not at all (about 2^-23, taken the double-precision way).
    static const float kFactors[][3] = {{1.0f, 5.0f, 2.0f}, {1.0f, 3.0f, 1.0f}, {0.37f, 5.0f, 2.0f},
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
    EXPECT_EQ(XERROR_NONE, saturation(&lu, &ly, &lv, f[0], f[1], f[2]));
    out->AddOutput("u", u, 1, cstride);
    out->AddOutput("v", v, 1, cstride);
}

void RunSaturation(SimdForm form, const KernelCase &c, KernelRun *out) {
    RunSaturationWith(Filter(form).saturation, c, out);
}

// The AVX2 entry the cascade picks on a processor without fused
// multiply-add, which the AVX2 record of this processor may not hold.
bool HasAvx2Form(SimdForm form) { return NORB_X86 && form == SimdForm::kAvx2; }
void RunSaturationWithoutFma(SimdForm form, const KernelCase &c, KernelRun *out) {
#if NORB_X86
    if (form == SimdForm::kAvx2) return RunSaturationWith(FilterSaturationAvx2, c, out);
#endif
    RunSaturationWith(Filter(form).saturation, c, out);
}

std::vector<KernelCase> SaturationCases() {
    std::vector<KernelCase> cases = kernel_harness::StandardCases();
    // Large enough for the table form (the small ones run per sample).
    const int32_t sizes[][2] = {{400, 300}, {1001, 51}, {181, 183}, {1920, 1080}};
    uint32_t seed = 50;
    for (const auto &s : sizes) {
        for (int32_t pat = 0; pat < kernel_harness::kPatternCount; pat += 3) {
            KernelCase c;
            c.seed = seed++;
            c.width = s[0];
            c.height = s[1];
            c.stride = s[0] + static_cast<int32_t>(seed % 3) * 8;
            c.misalign = seed % 16;
            c.pattern = static_cast<Pattern>(pat);
            cases.push_back(c);
        }
    }
    return cases;
}

// The level lookup over a region starting a fifth of the way into the rows,
// through a table drawn from the seed: in place (even seeds) or into another
// plane of its own row step.
void RunLookup(SimdForm form, const KernelCase &c, KernelRun *out) {
    GuardedBuffer *plane = StridedPlane(c, out);
    uint8_t table[256];
    FillRandom(table, sizeof table, c.seed + 5);
    const int32_t x0 = c.width / 5;
    const XMat whole = xPlaneMat(plane->data(), c.stride, c.height, c.width);
    XMat region;
    xSubMat(&whole, x0, 0, c.width - x0, c.height, &region);
    const bool in_place = c.seed % 2 == 0;
    const int32_t dst_step = c.width - x0 + static_cast<int32_t>(c.seed % 5);
    GuardedBuffer *dst =
        in_place ? plane : out->Buffer(static_cast<size_t>(dst_step) * static_cast<size_t>(c.height), c.misalign ^ 7u, 0xCD);
    if (in_place) {
        RegionLookup(&Filter(form), &region, region.data.ptr, region.step, table);
    } else {
        RegionLookup(&Filter(form), &region, dst->data(), dst_step, table);
    }
    out->AddOutput(in_place ? "plane (in place)" : "dst", dst, 1, in_place ? c.stride : dst_step);
}

// The dehaze stretch's remap: a region starting a fifth of the way into the
// rows, on which each row (or, for seeds divisible by 3, the whole region at
// once) gets its own low level and delta, low + delta <= 255 as the
// histogram gives them.
bool HasDehazeForm(SimdForm) { return true; }

void RunStretchRemap(SimdForm form, const KernelCase &c, KernelRun *out) {
    GuardedBuffer *plane = StridedPlane(c, out);
    const int32_t x0 = c.width / 5;
    const XMat whole = xPlaneMat(plane->data(), c.stride, c.height, c.width);
    auto levels = [&](int32_t i, int32_t *low, int32_t *delta) {
        *delta = 1 + static_cast<int32_t>((c.seed * 31u + static_cast<uint32_t>(i) * 16u) % 255u);
        *low = static_cast<int32_t>((c.seed * 7u + static_cast<uint32_t>(i) * 13u) % static_cast<uint32_t>(256 - *delta));
    };
    const bool one_region = c.seed % 3 == 0;
    for (int32_t i = 0; i < (one_region ? 1 : c.height); ++i) {
        XMat region;
        xSubMat(&whole, x0, one_region ? 0 : i, c.width - x0, one_region ? c.height : 1, &region);
        int32_t low, delta;
        levels(i, &low, &delta);
        uint8_t table[kDehazeLevels];
        DehazeStretchTable(low, delta, table);
        norbtest::KernelsAt(form).dehaze.remap(&region, low, delta, table);
    }
    out->AddOutput("plane", plane, 1, c.stride);
}

std::vector<KernelCase> StretchCases() {
    std::vector<KernelCase> cases = kernel_harness::StandardCases();
    // Every delta with several low levels, one row each, on rows of every
    // level.
    KernelCase every;
    every.seed = 1;
    every.width = 333;
    every.height = 1020;
    every.stride = 336;
    every.misalign = 3;
    every.pattern = Pattern::kRampX;
    cases.push_back(every);
    every.seed = 2;
    every.pattern = Pattern::kRandom;
    cases.push_back(every);
    return cases;
}

const KernelEntry kEntries[] = {
    {"IntegralImage", HasFilterForm, RunIntegral, GuideCases},
    {"IntegralImageSquared", HasFilterForm, RunIntegralSquared, GuideCases},
    {"BoxMean", HasFilterForm, RunBoxMean, nullptr},
    {"BoxMeanSquared", HasFilterForm, RunBoxMeanSquared, GuideCases},
    {"GuidedCombine", HasFilterForm, RunCombine, nullptr},
    {"guide_filter_fixed", HasFilterForm, RunGuide, GuideCases},
    {"ScaledBlend", HasFilterForm, RunBlend, nullptr},
    {"SaturationEnhacne", HasFilterForm, RunSaturation, SaturationCases},
    {"RegionLookup", HasFilterForm, RunLookup, SaturationCases},
    {"SaturationEnhacneWithoutFma", HasAvx2Form, RunSaturationWithoutFma, SaturationCases},
    {"LinearStrenthRemap", HasDehazeForm, RunStretchRemap, StretchCases},
};

class KernelEquality : public ::testing::TestWithParam<KernelEntry> {};

TEST_P(KernelEquality, EveryVectorFormGivesTheScalarFormsBytes) {
    const KernelEntry &entry = GetParam();
    int32_t compared = 0;
    for (SimdForm form : norbtest::VectorForms()) {
        if (!entry.has_form(form)) continue;
        const std::string report = kernel_harness::CompareForms(entry, form);
        EXPECT_EQ("", report);
        ++compared;
    }
    if (compared == 0) GTEST_SKIP() << "no vector form of " << entry.name << " runs here";
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelEquality, ::testing::ValuesIn(kEntries),
                         [](const ::testing::TestParamInfo<KernelEntry> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
