// Low light per frame (whole-frame region, strength 3) through the public
// interface, beside a memcpy of the same frame, plus the module's own stages
// in every kernel form on a 1920 x 1080 luma plane. Times are per frame on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "low_light/low_light_kernels.h"
#include "bench/bench_frame.h"
#include "norb.h"

namespace {

using bench::BenchFrame;

// Luma about 10..75 with shading, blocks and noise, chroma near neutral.
int32_t DarkShade(int i, int32_t r, int32_t c, int32_t w, int32_t h) {
    return i == 0 ? 10 + (r * 30) / h + ((c / 89 + r / 57) % 2) * 20 : 118 + (c * 20) / w;
}
BenchFrame DarkFrame(int32_t width, int32_t height) { return BenchFrame(width, height, DarkShade, 11); }

void BM_MemcpyFrame(benchmark::State &state) {
    BenchFrame frame = DarkFrame(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    bench::RunMemcpyFrame(state, frame);
}

void BM_LowLight(benchmark::State &state) {
    BenchFrame frame = DarkFrame(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    const BenchFrame original = frame;
    ProcessParam param{NORB_FUNC_TYPE_LOW_LIGHT, bench::WholeFrame(frame), 0, 3, 0};
    bench::RunFunctionFrames(state, frame, param, {&original});
}

// The module's own stages on a 1920 x 1080 luma plane, once per kernel form
// (bench::StageKernels).
struct Stages {
    BenchFrame frame = DarkFrame(1920, 1080);
    std::vector<uint8_t> original{frame.storage};
    std::vector<uint8_t> trans = std::vector<uint8_t>(1920 * 1080);
    std::vector<uint8_t> trans_f = std::vector<uint8_t>(1920 * 1080, 120);
    XMat luma = xPlaneMat(frame.plane[0], 1920, 1080, 1920);
    uint32_t hist[kLowLightLevels];
    const LowLightKernels &k;
    explicit Stages(benchmark::State &state) : k(bench::StageKernels(state).low_light) {}
    int32_t Level() { return PercentileLevel(1920u * 1080u, hist, kLowLightBrightFraction); }
    void Reset() { std::memcpy(frame.storage.data(), original.data(), original.size()); }
};

void BM_StageAnalyse(benchmark::State &state) {
    Stages s(state);
    for (auto _ : state) {
        s.k.analyse(&s.luma, 1, s.hist);
        benchmark::DoNotOptimize(s.Level());
        benchmark::ClobberMemory();
        state.PauseTiming();
        s.Reset();
        state.ResumeTiming();
    }
}

void BM_StageEstimate(benchmark::State &state) {
    Stages s(state);
    s.k.analyse(&s.luma, 1, s.hist);
    const int32_t a = s.Level();
    for (auto _ : state) {
        s.k.estimate(&s.luma, 1920, 1, a, 0.95f, s.trans.data());
        benchmark::ClobberMemory();
    }
}

void BM_StageRecover(benchmark::State &state) {
    Stages s(state);
    for (auto _ : state) {
        state.PauseTiming();
        s.Reset();
        s.k.analyse(&s.luma, 1, s.hist);
        const int32_t a = s.Level();
        state.ResumeTiming();
        s.k.recover(&s.luma, s.trans_f.data(), 1920, a, 1);
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_MemcpyFrame)->Args({1920, 1080})->Args({3648, 2736})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowLight)->Args({1920, 1080})->Args({3648, 2736})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageAnalyse)->Apply(bench::EachForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageEstimate)->Apply(bench::EachForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageRecover)->Apply(bench::EachForm)->Unit(benchmark::kMillisecond);
