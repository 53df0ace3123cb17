// Cases of the low-light stages (LowLightKernels) for the kernel equality
// harness.
#include <vector>

#include "kernels/kernel_families.h"
#include "low_light/low_light_api.h"
#include "low_light/low_light_kernels.h"
#include "support/kernel_harness.h"

namespace {
using kernel_harness::EntryCase;
using kernel_harness::FillPlane;
using kernel_harness::GuardedBuffer;
using kernel_harness::KernelCase;
using kernel_harness::KernelRun;
using kernel_harness::Pattern;

// The stages as the pipeline runs them, minus the filter: analyse the
// region, take its bright level, then estimate over the whole plane and
// recover the region from a given filtered transmission when the level is
// above 0. Compared: the whole luma plane (nothing outside the region may
// change), the estimate plane and the histogram.
void RunStages(const InstanceKernels &kernels, const KernelCase &c, KernelRun *out) {
    const LowLightKernels &k = kernels.low_light;
    const size_t bytes = static_cast<size_t>(c.stride) * static_cast<size_t>(c.height);
    GuardedBuffer *luma = out->Buffer(bytes, c.misalign);
    GuardedBuffer *trans = out->Buffer(bytes, c.misalign ^ 3u, 0xEE);
    GuardedBuffer *trans_f = out->Buffer(bytes, c.misalign ^ 6u);
    GuardedBuffer *hist = out->Buffer(4 * kLowLightLevels, 0);
    luma->Unseal();
    trans_f->Unseal();
    FillPlane(luma->data(), c.stride, c.height, c.stride, c.pattern, c.seed);
    // Filtered transmissions over the whole byte range, the limits included.
    FillPlane(trans_f->data(), c.stride, c.height, c.stride, Pattern::kRandom, c.seed + 7);
    luma->Seal();
    trans_f->Seal();

    // A region from the case: the whole plane for every third seed, else an
    // inner rectangle at an odd place (empty for the thinnest planes).
    XRect roi{0, 0, c.width, c.height};
    if (c.seed % 3 != 0) {
        roi.x = c.width / 5;
        roi.y = c.height / 7;
        roi.width = c.width - roi.x - c.width / 6;
        roi.height = c.height - roi.y - c.height / 9;
    }
    const int32_t invert = static_cast<int32_t>(c.seed & 1u);
    static const float kScales[] = {1.0f, 0.95f, 0.89f, 0.5f, 0.01f};
    const float scale = kScales[c.seed % 5];

    XMat plane = xPlaneMat(luma->data(), c.stride, c.height, c.width);
    XMat region{};
    xSubMat(&plane, roi.x, roi.y, roi.width, roi.height, &region);
    uint32_t *h = hist->as<uint32_t>();
    out->Call([&] {
        k.analyse(&region, invert, h);
        const uint32_t n = static_cast<uint32_t>(roi.width) * static_cast<uint32_t>(roi.height);
        const int32_t a = PercentileLevel(n, h, kLowLightBrightFraction);
        if (a > 0) {
            k.estimate(&plane, c.stride, invert, a, scale, trans->data());
            const uint8_t *f = trans_f->data() + static_cast<ptrdiff_t>(roi.y) * c.stride + roi.x;
            k.recover(&region, f, c.stride, a, invert);
        }
    });
    out->AddOutput("luma", luma, 1, c.stride);
    out->AddOutput("trans", trans, 1, c.stride);
    out->AddOutput("histogram", hist, 4, kLowLightLevels);
}

// The standard geometries plus planes large enough for the recovery table.
std::vector<KernelCase> StagesCases() {
    std::vector<KernelCase> cases = kernel_harness::StandardCases();
    kernel_harness::AddSizedCases(&cases, {{400, 300}, {181, 183}, {1001, 51}, {1920, 1080}}, 300, 1, 7);
    return cases;
}

// The own mode's chroma rebuild over every row pair of the case's plane:
// the stream's range and matrix from the seed, a curve table that rises
// steeply, saturates and (every fourth seed) comes from the pattern, so
// that every clamp and every table end is reached.
void RunRebuild(const InstanceKernels &kernels, const KernelCase &c, KernelRun *out) {
    const int32_t rows = c.height / 2 > 0 ? c.height / 2 : 1;
    const int32_t n = c.width / 2;
    const size_t luma_bytes = static_cast<size_t>(c.stride) * static_cast<size_t>(2 * rows);
    const size_t chroma_bytes = static_cast<size_t>(c.stride) * static_cast<size_t>(rows);
    GuardedBuffer *luma = out->Buffer(luma_bytes, c.misalign);
    GuardedBuffer *u = out->Buffer(chroma_bytes, c.misalign ^ 5u);
    GuardedBuffer *v = out->Buffer(chroma_bytes, c.misalign ^ 9u);
    for (GuardedBuffer *b : {luma, u, v}) b->Unseal();
    FillPlane(luma->data(), c.stride, 2 * rows, c.stride, c.pattern, c.seed);
    FillPlane(u->data(), c.stride, rows, c.stride, Pattern::kRandom, c.seed + 3);
    FillPlane(v->data(), c.stride, rows, c.stride, c.pattern, c.seed + 5);
    for (GuardedBuffer *b : {luma, u, v}) b->Seal();

    XOwnMode own{};
    own.on = 1;
    own.full_range = static_cast<int32_t>(c.seed & 1u);
    own.bt709 = static_cast<int32_t>((c.seed >> 1) & 1u);
    const XColour colour = xColourOf(own);
    const int32_t span16 = static_cast<int32_t>(colour.luma_span) * 16;
    std::vector<int32_t> chan(kLowLightCurveSteps + 1);
    uint32_t r = c.seed * 2654435761u;
    for (int32_t k = 0; k <= kLowLightCurveSteps; ++k) {
        r = r * 1664525u + 1013904223u;
        const int32_t rising = k * 3 < kLowLightCurveSteps ? span16 * k * 3 / kLowLightCurveSteps : span16;
        chan[k] = c.seed % 4 == 0 ? static_cast<int32_t>((r >> 8) % static_cast<uint32_t>(span16 + 1)) : rising;
    }
    const LowLightChromaCurve curve = LowLightChromaCurveOf(colour, chan.data());
    out->Call([&] {
        for (int32_t i = 0; i < rows; ++i) {
            const uint8_t *y0 = luma->data() + static_cast<ptrdiff_t>(2 * i) * c.stride;
            kernels.low_light.rebuild(u->data() + static_cast<ptrdiff_t>(i) * c.stride,
                                      v->data() + static_cast<ptrdiff_t>(i) * c.stride, y0, y0 + c.stride, n, &curve);
        }
    });
    out->AddOutput("u", u, 1, c.stride);
    out->AddOutput("v", v, 1, c.stride);
}

// Every entry through the stage chain; the rebuild on its own.
constexpr EntryCase kLowLightEntries[] = {
    HARNESS_ENTRY(LowLightKernels, analyse, RunStages, StagesCases),
    HARNESS_ENTRY(LowLightKernels, estimate, RunStages, StagesCases),
    HARNESS_ENTRY(LowLightKernels, recover, RunStages, StagesCases),
    HARNESS_ENTRY(LowLightKernels, rebuild, RunRebuild, StagesCases),
};

}  // namespace

HARNESS_FAMILY(kLowLightFamily, low_light, kLowLightEntries);
