// HDR per frame (style 1, strength 1, whole-frame region) through the public
// interface, beside a memcpy of the same frame, plus the pipeline's stages on
// a 1920 x 1080 frame. Times are per frame on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "filter/filter.h"
#include "hdr/hdr_maincall.h"
#include "hdr/tonemapping.h"
#include "bench/bench_frame.h"
#include "norb.h"

namespace {

using bench::BenchFrame;

// A dark frame: shading, blocks and noise in the luma, a colour cast in the
// chroma.
int32_t DarkShade(int i, int32_t r, int32_t c, int32_t w, int32_t h) {
    return i == 0 ? 10 + (r * 40) / h + ((c / 97 + r / 61) % 2) * 30 : 112 + (c * 32) / w;
}
BenchFrame DarkFrame(int32_t width, int32_t height) { return BenchFrame(width, height, DarkShade, 11); }

void BM_MemcpyFrame(benchmark::State &state) {
    BenchFrame frame = DarkFrame(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    bench::RunMemcpyFrame(state, frame);
}

// range(2): video_mode. 0 estimates the parameters on every frame; 1 runs
// the stream schedule (estimation on one frame in 50).
void BM_Hdr(benchmark::State &state) {
    BenchFrame frame = DarkFrame(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    const BenchFrame original = frame;
    ProcessParam param{NORB_FUNC_TYPE_HDR, bench::WholeFrame(frame), static_cast<int32_t>(state.range(2)), 1, 1};
    bench::RunFunctionFrames(state, frame, param, {&original});
}

void BM_StageDarkSceneDetect(benchmark::State &state) {
    BenchFrame frame = DarkFrame(1920, 1080);
    XMat y = frame.Mat(0);
    int32_t count = 0, scene = 0;
    for (auto _ : state) benchmark::DoNotOptimize(DarkSceneDetect(&y, &count, &scene, 1));
}

void BM_StageLogAverageLuminance(benchmark::State &state) {
    BenchFrame frame = DarkFrame(1920, 1080);
    XMat y = frame.Mat(0);
    uint8_t max = 0, min = 0;
    for (auto _ : state) benchmark::DoNotOptimize(LogAverageLuminance(&y, &max, &min));
}

// The mapping is a per-value table, so its cost does not depend on the
// content; the plane is mapped over and over.
void BM_StageReinhardMapping(benchmark::State &state) {
    const InstanceKernels &k = bench::StageKernels(state);
    BenchFrame frame = DarkFrame(1920, 1080);
    XMat y = frame.Mat(0);
    for (auto _ : state) {
        Fixed_ScaledReinhardToneMapping(&k.filter, &y, &y, 1, 100.0, 0.18, 0.1);
        benchmark::ClobberMemory();
    }
}

void BM_StageSaturation(benchmark::State &state) {
    const InstanceKernels &k = bench::StageKernels(state);
    BenchFrame frame = DarkFrame(1920, 1080);
    XMat y = frame.Mat(0), u = frame.Mat(1), v = frame.Mat(2);
    const std::vector<uint8_t> original(frame.storage);
    for (auto _ : state) {
        SaturationEnhacne(&k.filter, &u, &y, &v, 1.0f, 3.0f, 1.0f);
        benchmark::ClobberMemory();
        state.PauseTiming();
        std::memcpy(frame.storage.data(), original.data(), original.size());
        state.ResumeTiming();
    }
}

// Off in the front end's configuration; for a host of the module itself.
void BM_StageTempLinearStrenth(benchmark::State &state) {
    const InstanceKernels &k = bench::StageKernels(state);
    BenchFrame frame = DarkFrame(1920, 1080);
    XMat y = frame.Mat(0);
    const std::vector<uint8_t> original(frame.storage);
    uint8_t low = 0, high = 0;
    int32_t n = 0;
    for (auto _ : state) {
        TempLinearStrenth(&k.filter, &low, &high, &y, n++);
        benchmark::ClobberMemory();
        state.PauseTiming();
        std::memcpy(frame.storage.data(), original.data(), original.size());
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_MemcpyFrame)->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hdr)->Args({1920, 1080, 0})->Args({1920, 1080, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageDarkSceneDetect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageLogAverageLuminance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageReinhardMapping)->Apply(bench::EachForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageSaturation)->Apply(bench::EachForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageTempLinearStrenth)->Apply(bench::EachForm)->Unit(benchmark::kMillisecond);
