// Dehaze per frame (whole-frame region, strength 3, option 3) through the
// public interface, beside a memcpy of the same frame, plus the pipeline's
// stages on a 1920 x 1080 luma plane. Times are per frame on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "dehaze/dehaze_api.h"
#include "filter/filter.h"
#include "bench/bench_frame.h"
#include "norb.h"

namespace {

using bench::BenchFrame;

// Smooth shading, edges and noise, so that every stage does real work.
int32_t HazyShade(int i, int32_t r, int32_t c, int32_t w, int32_t h) {
    // Luma runs from 60 to 189: a ramp of 0 to 79 down the frame plus 50 on alternate blocks of 97
    // x 61 pixels. At r = 540, c = 100, h = 1080 it is 60 + 40 + 50 = 150, since 1 + 8 is odd.
    // Both chroma planes take the other branch, a ramp of 108 to 147 from left to right.
    return i == 0 ? 60 + (r * 80) / h + ((c / 97 + r / 61) % 2) * 50 : 108 + (c * 40) / w;
}
BenchFrame HazyFrame(int32_t width, int32_t height) { return BenchFrame(width, height, HazyShade, 7); }

void BM_MemcpyFrame(benchmark::State &state) {
    BenchFrame frame = HazyFrame(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    bench::RunMemcpyFrame(state, frame);
}

void BM_Dehaze(benchmark::State &state) {
    BenchFrame frame = HazyFrame(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    // Copied before the first run, so that it holds the unprocessed picture.
    const BenchFrame original = frame;
    // The fields are positional: type, region, video_mode 0, then strength and option, both 3.
    ProcessParam param{NORB_FUNC_TYPE_DEHAZE, bench::WholeFrame(frame), 0, 3, 3};
    bench::RunFunctionFrames(state, frame, param, {&original});
}

// The stages one at a time on a 1920 x 1080 frame.
struct Stages {
    BenchFrame frame = HazyFrame(1920, 1080);
    std::vector<int32_t> coef, itg;
    std::vector<uint8_t> gf, scratch;
    // The 4 extra elements of itg and the 16 extra bytes of gf are each 16 bytes of slack, which
    // Aligned() uses up when it moves the start forward. The radius 16 given to BoxCountMap must
    // match the one given to guide_filter_fixed, because coef is made for that radius.
    Stages()
        : coef(1920 * 1080),
          itg(static_cast<size_t>(FilterItgElements(1920, 1080, 16)) + 4),
          gf(1920 * 1080 + 16),
          scratch(static_cast<size_t>(FilterScratchBytes(1920, 1080))) {
        BoxCountMap(16, coef.data(), 1920, 1080);
    }
    // 16-byte aligned addresses inside the vectors.
    template <class T>
    static T *Aligned(std::vector<T> &v) {
        // An address ending in 4 moves on by 12 bytes; the outer mask turns the 16 of an already
        // aligned address into 0.
        const uintptr_t a = reinterpret_cast<uintptr_t>(v.data());
        return reinterpret_cast<T *>(a + ((16 - (a & 15)) & 15));
    }
    XMat Luma() { return xPlaneMat(frame.plane[0], 1920, 1080, 1920); }
};

void BM_StageGuidedFilter(benchmark::State &state) {
    const InstanceKernels &k = bench::StageKernels(state);
    Stages s;
    for (auto _ : state) {
        guide_filter_fixed(&k.filter, s.scratch.data(), s.frame.plane[0], Stages::Aligned(s.gf), s.coef.data(),
                           Stages::Aligned(s.itg), 1920, 1080, 16);
        benchmark::ClobberMemory();
    }
}

void BM_StageBlend(benchmark::State &state) {
    const InstanceKernels &k = bench::StageKernels(state);
    Stages s;
    // Runs once outside the timed loop, because the blend needs a filtered plane in gf as its
    // input.
    guide_filter_fixed(&k.filter, s.scratch.data(), s.frame.plane[0], Stages::Aligned(s.gf), s.coef.data(),
                       Stages::Aligned(s.itg), 1920, 1080, 16);
    std::vector<uint8_t> out(1920 * 1080);
    for (auto _ : state) {
        ScaledBlend(&k.filter, out.data(), s.frame.plane[0], Stages::Aligned(s.gf), 3.0f, 1920, 1080, 0, 0, 1920, 1080);
        benchmark::ClobberMemory();
    }
}

void BM_StageLinearStrenth(benchmark::State &state) {
    const InstanceKernels &k = bench::StageKernels(state);
    Stages s;
    // Taken before the loop, since the stage rewrites the luma in place and a second pass would
    // otherwise start from stretched pixels.
    const std::vector<uint8_t> original(s.frame.storage);
    XMat luma = s.Luma();
    for (auto _ : state) {
        LinearStrenth(&k.dehaze, &luma);
        benchmark::ClobberMemory();
        // The timer stops here so that putting the frame back is not counted as part of the stage.
        state.PauseTiming();
        std::memcpy(s.frame.storage.data(), original.data(), original.size());
        state.ResumeTiming();
    }
}

void BM_StageSaturation(benchmark::State &state) {
    const InstanceKernels &k = bench::StageKernels(state);
    Stages s;
    XMat luma = s.Luma();
    XMat u = xPlaneMat(s.frame.plane[1], 960, 540, 960);
    XMat v = xPlaneMat(s.frame.plane[2], 960, 540, 960);
    for (auto _ : state) {
        // The luma goes second, between the two chroma planes.
        SaturationEnhacne(&k.filter, &u, &luma, &v, 1.2f, 5.0f, 2.0f);
        benchmark::ClobberMemory();
    }
}

}  // namespace

// Width and height arrive as range(0) and range(1). Both frame benchmarks use the same sizes, so
// each Dehaze time has a memcpy time to stand against.
BENCHMARK(BM_MemcpyFrame)->Args({1920, 1080})->Args({3648, 2736})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dehaze)->Args({1920, 1080})->Args({3648, 2736})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageGuidedFilter)->Apply(bench::EachForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageBlend)->Apply(bench::EachForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageLinearStrenth)->Apply(bench::EachForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageSaturation)->Apply(bench::EachForm)->Unit(benchmark::kMillisecond);
