// Time per 1920 x 1080 luma plane (960 x 540 chroma) of the shared image
// kernels in each form, beside a memcpy of the plane in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_frame.h"
#include "filter/filter.h"
#include "filter/filter_kernels.h"

namespace {

constexpr int32_t kW = 1920;
constexpr int32_t kH = 1080;
constexpr int32_t kR = 16;
// The pad follows from the radius. The integral and box mean kernels share one table, so both must
// be given this same value.
constexpr int32_t kP = FilterPad(kR);

// 16-byte aligned storage, like the instance's blocks.
template <class T>
struct Aligned {
    // Rounding up skips at most 15 bytes, so n elements still fit in the n * sizeof(T) + 16
    // allocated. An address ending in 9 moves on by 7.
    explicit Aligned(size_t n) : raw(n * sizeof(T) + 16) {
        uintptr_t a = (reinterpret_cast<uintptr_t>(raw.data()) + 15) & ~static_cast<uintptr_t>(15);
        ptr = reinterpret_cast<T *>(a);
    }
    // Owns the bytes ptr points into; resizing it could leave ptr dangling.
    std::vector<uint8_t> raw;
    T *ptr;
};

// A plane with texture and flat areas, repeatable.
void FillLuma(uint8_t *p, int32_t w, int32_t h) {
    uint32_t s = 12345;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // The unsigned product wraps modulo 2^32, which is well defined, and the fixed seed
            // gives the same plane on every run.
            s = s * 1103515245u + 12345u;
            // A checkerboard of 64 pixel squares: 180 at (0, 0), 60 at (64, 0). With noise of 0 to
            // 31 the values stay within 60 to 91 and 180 to 211, so the cast to a byte loses
            // nothing.
            const int32_t base = ((x / 64 + y / 64) & 1) ? 60 : 180;
            p[static_cast<ptrdiff_t>(y) * w + x] = static_cast<uint8_t>(base + static_cast<int32_t>((s >> 16) % 32));
        }
    }
}

// Buffers shared by the benchmarks below. A run leaves its results behind for the next, so a
// benchmark that depends on certain contents has to prepare them itself.
struct Frame {
    Frame()
        : input(static_cast<size_t>(kW) * kH),
          output(static_cast<size_t>(kW) * kH),
          coef(static_cast<size_t>(kW) * kH),
          itg(static_cast<size_t>(FilterItgElements(kW, kH, kR))),
          scratch(static_cast<size_t>(FilterScratchBytes(kW, kH))) {
        FillLuma(input.ptr, kW, kH);
        BoxCountMap(kR, coef.ptr, kW, kH);
        // Taking off the 16 bytes of slack leaves exactly the size of the elements, so the fill
        // starting at ptr stays inside raw.
        std::memset(itg.ptr, 0, itg.raw.size() - 16);
        const FilterScratchLayout s = FilterScratchOf(scratch.ptr, kW, kH);
        // Both means are pointers into scratch, not storage of their own.
        mean_i = s.mean_i;
        mean_ii = s.mean_ii;
        // One full scalar pass, whichever form is timed later, so that the benchmarks of single
        // steps start from buffers already used by a real filter run.
        bench::KernelsAt(SimdForm::kScalar)
            .filter.guide(scratch.ptr, input.ptr, output.ptr, coef.ptr, itg.ptr, kW, kH, kR);
    }
    Aligned<uint8_t> input, output;
    Aligned<int32_t> coef;
    Aligned<uint32_t> itg;
    Aligned<uint8_t> scratch;
    uint8_t *mean_i;
    uint8_t *mean_ii;
};

Frame &TheFrame() {
    // Built on the first call and kept until exit. The benchmarks call this ahead of their loops,
    // so the setup is not timed.
    static Frame f;
    return f;
}

const FilterKernels *Kernels(benchmark::State &state, SimdForm form) {
    const FilterKernels *k = &bench::KernelsAt(form).filter;
    // A form this processor lacks is reported as skipped, and the null result tells the caller to
    // return before it calls a kernel.
    if (!SimdFormSupported(form)) {
        state.SkipWithError("form not available");
        return nullptr;
    }
    return k;
}

void BM_Memcpy(benchmark::State &state) {
    Frame &f = TheFrame();
    for (auto _ : state) {
        std::memcpy(f.output.ptr, f.input.ptr, static_cast<size_t>(kW) * kH);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_GuideFilter(benchmark::State &state, SimdForm form) {
    const FilterKernels *k = Kernels(state, form);
    if (!k) return;
    Frame &f = TheFrame();
    for (auto _ : state) {
        k->guide(f.scratch.ptr, f.input.ptr, f.output.ptr, f.coef.ptr, f.itg.ptr, kW, kH, kR);
        benchmark::ClobberMemory();
    }
}

void BM_Integral(benchmark::State &state, SimdForm form) {
    const FilterKernels *k = Kernels(state, form);
    if (!k) return;
    Frame &f = TheFrame();
    for (auto _ : state) {
        k->integral(f.itg.ptr, f.input.ptr, kW, kH, kP);
        benchmark::ClobberMemory();
    }
}

// Writes its table over the same itg that BM_Integral fills.
void BM_IntegralSquared(benchmark::State &state, SimdForm form) {
    const FilterKernels *k = Kernels(state, form);
    if (!k) return;
    Frame &f = TheFrame();
    for (auto _ : state) {
        k->integral_squared(f.itg.ptr, f.input.ptr, kW, kH, kP);
        benchmark::ClobberMemory();
    }
}

void BM_BoxMean(benchmark::State &state, SimdForm form) {
    const FilterKernels *k = Kernels(state, form);
    if (!k) return;
    Frame &f = TheFrame();
    // Rebuilds the plain sums before timing, because itg may still hold the squared ones:
    // BM_IntegralSquared is registered just before this. The scalar form gives each timed form the
    // same input.
    bench::KernelsAt(SimdForm::kScalar).filter.integral(f.itg.ptr, f.input.ptr, kW, kH, kP);
    for (auto _ : state) {
        k->box_mean(f.mean_i, f.itg.ptr, f.coef.ptr, kW, kH, kP, kR);
        benchmark::ClobberMemory();
    }
}

void BM_BoxMeanSquared(benchmark::State &state, SimdForm form) {
    const FilterKernels *k = Kernels(state, form);
    if (!k) return;
    Frame &f = TheFrame();
    // The squared sums are needed here, while BM_BoxMean has just left plain ones in itg.
    bench::KernelsAt(SimdForm::kScalar).filter.integral_squared(f.itg.ptr, f.input.ptr, kW, kH, kP);
    for (auto _ : state) {
        k->box_mean_squared(f.mean_ii, f.itg.ptr, f.coef.ptr, kW, kH, kP, kR);
        benchmark::ClobberMemory();
    }
}

void BM_Combine(benchmark::State &state, SimdForm form) {
    const FilterKernels *k = Kernels(state, form);
    if (!k) return;
    Frame &f = TheFrame();
    for (auto _ : state) {
        // The plane is passed as a single run of 1920 * 1080 = 2073600 pixels, with no rows. The
        // means are those left by earlier benchmarks or, if this one runs alone, by the
        // constructor of Frame.
        k->combine(f.mean_ii, f.mean_i, kFilterEpsUnits, f.output.ptr, f.input.ptr, static_cast<ptrdiff_t>(kW) * kH);
        benchmark::ClobberMemory();
    }
}

void BM_ScaledBlend(benchmark::State &state, SimdForm form) {
    const FilterKernels *k = Kernels(state, form);
    if (!k) return;
    Frame &f = TheFrame();
    // The weights are worked out once, outside the loop, so only the blend itself is timed. mean_i
    // stands in for the filtered plane.
    const BlendWeights wt = FilterBlendWeights(2.5f);
    for (auto _ : state) {
        k->blend(f.output.ptr, f.input.ptr, f.mean_i, wt, kW, kH, kW);
        benchmark::ClobberMemory();
    }
}

void BM_Saturation(benchmark::State &state, SimdForm form) {
    const FilterKernels *k = Kernels(state, form);
    if (!k) return;
    Frame &f = TheFrame();
    // U and V of the frame: two 960 x 540 planes; the luma is the filtered plane.
    std::vector<uint8_t> u(static_cast<size_t>(kW / 2) * (kH / 2)), v(u.size());
    // U cycles through 100 to 156 and V through 150 down to 108. The periods 57 and 43 differ, so
    // the pairs of U and V vary along the plane.
    for (size_t i = 0; i < u.size(); ++i) {
        u[i] = static_cast<uint8_t>(100 + i % 57);
        v[i] = static_cast<uint8_t>(150 - i % 43);
    }
    const XMat y_mat = xPlaneMat(f.input.ptr, kW, kH, kW);
    const XMat u_mat = xPlaneMat(u.data(), kW / 2, kH / 2, kW / 2);
    const XMat v_mat = xPlaneMat(v.data(), kW / 2, kH / 2, kW / 2);
    for (auto _ : state) {
        // The chroma planes are local to this benchmark, so what the kernel writes to them does
        // not reach the shared frame.
        k->saturation(&u_mat, &y_mat, &v_mat, 1.0f, 5.0f, 2.0f);
        benchmark::ClobberMemory();
    }
}

// Registers one benchmark per form, named like BM_Integral/avx2, with the form passed as the
// second argument. Forms the processor lacks are registered too and skipped at run time by
// Kernels(). The last line has no semicolon because the use supplies it.
#define FILTER_BENCH_FORMS(fn)                                                       \
    BENCHMARK_CAPTURE(fn, scalar, SimdForm::kScalar)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(fn, ssse3, SimdForm::kSsse3)->Unit(benchmark::kMillisecond);   \
    BENCHMARK_CAPTURE(fn, avx2, SimdForm::kAvx2)->Unit(benchmark::kMillisecond);     \
    BENCHMARK_CAPTURE(fn, avx512, SimdForm::kAvx512)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(fn, avx512vbmi, SimdForm::kAvx512Vbmi)->Unit(benchmark::kMillisecond)

FILTER_BENCH_FORMS(BM_GuideFilter);
FILTER_BENCH_FORMS(BM_Integral);
FILTER_BENCH_FORMS(BM_IntegralSquared);
FILTER_BENCH_FORMS(BM_BoxMean);
FILTER_BENCH_FORMS(BM_BoxMeanSquared);
FILTER_BENCH_FORMS(BM_Combine);
FILTER_BENCH_FORMS(BM_ScaledBlend);
FILTER_BENCH_FORMS(BM_Saturation);

}  // namespace
