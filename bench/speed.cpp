// The speed report: every function through NORB_Process on 1920 x 1080,
// 3648 x 2736, 3840 x 2160 (UHD) and 7680 x 4320 (8K UHD) frames, by instances of every kernel form this processor runs,
// beside a memcpy of one frame. Benchmarks are named function/size/form;
// scripts/speed_report.sh runs this program and prints the table.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_frame.h"
#include "norb.h"
#include "host/settings.h"

namespace {

struct Size {
    int32_t width;
    int32_t height;
};

using bench::BenchFrame;

// A hazy gradient with shapes, a colour cast and sensor noise; the shapes
// pan by kShift pixels, so that a stream of such frames has real motion for
// the temporal filters.
template <int32_t kShift>
int32_t StreamShade(int i, int32_t r, int32_t c, int32_t w, int32_t) {
    if (i != 0) return 120 + (i == 1 ? 12 : -9);
    const int32_t x = c + kShift;
    return 62 + (100 * c) / w + ((((r / 64) + (x / 64)) & 1) ? 25 : 0);
}
// The same frames under-exposed: luma over black at 0.4 of its level, so
// that the steady HDR mode lifts them (it leaves the others alone).
template <int32_t kShift>
int32_t DarkShade(int i, int32_t r, int32_t c, int32_t w, int32_t h) {
    const int32_t v = StreamShade<kShift>(i, r, c, w, h);
    return i == 0 ? 16 + (v - 16) * 2 / 5 : v;
}
BenchFrame StreamFrame(Size s, uint32_t seed, int shift = 0, bool dark = false) {
    const bench::ShadeFn shades[] = {StreamShade<0>, StreamShade<6>, StreamShade<12>};
    const bench::ShadeFn dark_shades[] = {DarkShade<0>, DarkShade<6>, DarkShade<12>};
    return BenchFrame(s.width, s.height, (dark ? dark_shades : shades)[shift], seed);
}

// The settings measured; strengths and options are the tool's defaults
// unless a row names its own.
constexpr int32_t kToolsOption = INT32_MIN;
constexpr int32_t kToolsStrength = INT32_MIN;
struct Function {
    const char *name;
    int32_t type;
    int32_t video_mode;
    int32_t option = kToolsOption;
    int32_t strength = kToolsStrength;
    bool dark = false;  // under-exposed frames
};

const Function kFunctions[] = {
    // The documented modes name their option: the tool's defaults are the
    // own modes, measured in the rows further down.
    {"wb", NORB_FUNC_TYPE_WB, 0, 0},
    // The steady modes (option NORB_MODE_OWN) as streams; HDR's on
    // under-exposed frames, which it lifts.
    {"wb_steady", NORB_FUNC_TYPE_WB, 2, NORB_MODE_OWN},
    {"hdr_steady", NORB_FUNC_TYPE_HDR, 2, NORB_MODE_OWN, kToolsStrength, true},
    // Style always: the tone mapping runs on every frame (the default, style
    // dark, leaves these bright frames as they are and costs nothing).
    {"hdr", NORB_FUNC_TYPE_HDR, 2, 1},
    {"dehaze", NORB_FUNC_TYPE_DEHAZE, 0, 1, 2},
    {"lowlight", NORB_FUNC_TYPE_LOW_LIGHT, 0, 0, -6},
    {"denoise_spatial", NORB_FUNC_TYPE_DENOISE, 0, 1, 2},
    {"denoise_temporal", NORB_FUNC_TYPE_DENOISE, 2, 1, 2},
    {"denoise_classic", NORB_FUNC_TYPE_DENOISE, 2, 0, 2},          // norb denoise --classic
    {"denoise_own", NORB_FUNC_TYPE_DENOISE, 2, NORB_MODE_OWN, 2},  // norb denoise --option 65536
    // The own modes as a stream at their defaults; low light aims brighter
    // (strength 5), so that it lifts these mid-grey frames.
    {"dehaze_own", NORB_FUNC_TYPE_DEHAZE, 2, NORB_MODE_OWN, 0},
    {"lowlight_own", NORB_FUNC_TYPE_LOW_LIGHT, 2, NORB_MODE_OWN, 5},
};

const Size kSizes[] = {{1920, 1080}, {3648, 2736}, {3840, 2160}, {7680, 4320}};

// Each iteration processes a fresh copy of one of three noisy frames whose
// shapes move from one to the next (the copy is not timed), as a stream
// would deliver them.
void RunFunction(benchmark::State &state, Function f, Size s, SimdForm form) {
    const BenchFrame a = StreamFrame(s, 11, 0, f.dark), b = StreamFrame(s, 12, 1, f.dark),
                     c = StreamFrame(s, 13, 2, f.dark);
    BenchFrame frame = StreamFrame(s, 1, 0, f.dark);
    const norbhost::FunctionInfo &info = *norbhost::FunctionOfType(f.type);
    const int32_t option = f.option == kToolsOption ? info.option_default() : f.option;
    const int32_t strength = f.strength == kToolsStrength ? info.strength_default() : f.strength;
    const ProcessParam p{f.type, bench::WholeFrame(frame), f.video_mode, strength, option};
    bench::RunFunctionFrames(state, frame, p, {&a, &b, &c}, form);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void RunMemcpy(benchmark::State &state, Size s) {
    BenchFrame frame = StreamFrame(s, 1);
    bench::RunMemcpyFrame(state, frame);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

const bool kRegistered = [] {
    for (const Size &s : kSizes) {
        const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
        for (int32_t i = 0; i < kSimdFormCount; ++i) {
            const SimdForm form = static_cast<SimdForm>(i);
            if (SimdBestUpTo(form) != form) continue;
            const std::string tag = size + "/" + SimdFormName(form);
            benchmark::RegisterBenchmark(("memcpy/" + tag).c_str(), RunMemcpy, s)->Unit(benchmark::kMillisecond);
            for (const Function &f : kFunctions) {
                benchmark::RegisterBenchmark((std::string(f.name) + "/" + tag).c_str(), RunFunction, f, s, form)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
    return true;
}();

}  // namespace
