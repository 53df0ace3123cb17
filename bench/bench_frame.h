// What the benchmarks share: a YUV 4:2:0 frame without row padding in one
// block, planes 16-byte aligned, with content from a shading rule plus noise;
// the memcpy of one frame as the baseline; and one function run through the
// public interface, frame after frame, each from the same starting content.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "api/api_internal.h"
#include "norb.h"
#include "xcore/xcore.h"

namespace bench {

// The kernel records of `form`, as an instance of that form holds them (a
// form the processor lacks gives the best one below it).
inline const InstanceKernels &KernelsAt(SimdForm form) {
    static const std::vector<InstanceKernels> records = [] {
        std::vector<InstanceKernels> r(kSimdFormCount);
        for (int32_t i = 0; i < kSimdFormCount; ++i) InitInstanceKernels(&r[i], SimdBestUpTo(static_cast<SimdForm>(i)));
        return r;
    }();
    return records[static_cast<size_t>(form)];
}
// The stage benchmarks run once per kernel form: FormArgs() as one argument
// list (->ArgsProduct({..., bench::FormArgs()}), or ->Apply(bench::EachForm)
// when it is the only one), and StageKernels(state, index) the records of
// the form that argument names, labelling the run with the form. A form the
// processor lacks runs the best one below it, as NORB_Init chooses.
inline std::vector<int64_t> FormArgs() {
    std::vector<int64_t> forms;
    for (int32_t i = 0; i < kSimdFormCount; ++i) forms.push_back(i);
    return forms;
}
inline void EachForm(benchmark::internal::Benchmark *b) { b->ArgsProduct({FormArgs()}); }
inline const InstanceKernels &StageKernels(benchmark::State &state, int index = 0) {
    const SimdForm form = SimdBestUpTo(static_cast<SimdForm>(state.range(index)));
    state.SetLabel(SimdFormName(form));
    return KernelsAt(form);
}

// Shade of plane i at row r, column c of a w x h plane; noise is added.
using ShadeFn = int32_t (*)(int i, int32_t r, int32_t c, int32_t w, int32_t h);

struct BenchFrame {
    int32_t width, height;
    std::vector<uint8_t> storage;
    uint8_t *plane[3];
    int32_t w[3], h[3];

    // `noise_mask` limits the uniform noise added to each sample (15: 0..15).
    BenchFrame(int32_t width_, int32_t height_, ShadeFn shade, uint32_t seed, uint32_t noise_mask = 15)
        : width(width_), height(height_) {
        w[0] = width;
        h[0] = height;
        w[1] = w[2] = width / 2;
        h[1] = h[2] = height / 2;
        const size_t luma = static_cast<size_t>(width) * height, chroma = luma / 4;
        storage.assign(luma + 2 * chroma + 64, 0);
        uint8_t *base = storage.data() + ((16 - (reinterpret_cast<uintptr_t>(storage.data()) & 15)) & 15);
        plane[0] = base;
        plane[1] = base + luma;  // luma is a multiple of 16 for the sizes used here
        plane[2] = plane[1] + chroma;
        std::mt19937 gen(seed);
        for (int i = 0; i < 3; ++i)
            for (int32_t r = 0; r < h[i]; ++r)
                for (int32_t c = 0; c < w[i]; ++c) {
                    const int32_t v = shade(i, r, c, w[i], h[i]) + static_cast<int32_t>(gen() & noise_mask);
                    plane[i][static_cast<size_t>(r) * w[i] + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
                }
    }
    // A copy has planes of its own (at its own aligned addresses).
    BenchFrame(const BenchFrame &o) : width(o.width), height(o.height), storage(o.storage.size(), 0) {
        for (int i = 0; i < 3; ++i) {
            w[i] = o.w[i];
            h[i] = o.h[i];
        }
        uint8_t *base = storage.data() + ((16 - (reinterpret_cast<uintptr_t>(storage.data()) & 15)) & 15);
        for (int i = 0; i < 3; ++i) plane[i] = base + (o.plane[i] - o.plane[0]);
        CopyFrom(o);
    }
    BenchFrame &operator=(const BenchFrame &) = delete;

    size_t Bytes() const { return static_cast<size_t>(width) * height * 3 / 2; }
    FrameBuffer Buffer() {
        FrameBuffer b{};
        b.color = NORB_COLOR_SPACE_YUV420P;
        for (int i = 0; i < 3; ++i) {
            b.ptr[i] = plane[i];
            b.stride[i] = b.width[i] = w[i];
            b.height[i] = h[i];
        }
        return b;
    }
    InstanceConfig Config() const {
        InstanceConfig c{};
        for (int i = 0; i < 3; ++i) {
            c.stride[i] = c.width[i] = w[i];
            c.height[i] = h[i];
        }
        return c;
    }
    XMat Mat(int i) { return xPlaneMat(plane[i], w[i], h[i], w[i]); }
    void CopyFrom(const BenchFrame &o) { std::memcpy(plane[0], o.plane[0], Bytes()); }
};

// The memcpy of one frame, the floor every function is measured against.
inline void RunMemcpyFrame(benchmark::State &state, BenchFrame &frame) {
    std::vector<uint8_t> copy(frame.Bytes());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.plane[0], frame.Bytes());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.Bytes()));
}

// Frames a stream's instance takes in, untimed, before the timed ones: more
// than any mode holds (the own denoise's nine frames, the steady modes'
// windows), so that each timed call does a stream's full work.
constexpr int32_t kStreamWarmUp = 32;

// `param` (region, strength, option, video mode) on `frame` through
// NORB_Process, by an instance of the kernel form `form`; before each frame
// the content of sources[n % count] is copied in, untimed, so every call sees
// fresh input as in a stream. A stream (video mode nonzero) is warmed up
// first.
inline void RunFunctionFrames(benchmark::State &state, BenchFrame &frame, const ProcessParam &param,
                              const std::vector<const BenchFrame *> &sources, SimdForm form = SimdChooseForm(nullptr)) {
    const InstanceConfig config = frame.Config();
    InstanceHandle *hd = nullptr;
    if (NorbInitAtForm(&hd, &config, form) != XERROR_NONE) {
        state.SkipWithError("NORB_Init failed");
        return;
    }
    size_t n = 0;
    for (int32_t k = 0; param.video_mode != 0 && k < kStreamWarmUp; ++k) {
        frame.CopyFrom(*sources[n++ % sources.size()]);
        FrameBuffer buffer = frame.Buffer();
        if (NORB_Process(hd, &param, &buffer) != XERROR_NONE) {
            state.SkipWithError("NORB_Process failed");
            NORB_Release(&hd);
            return;
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        frame.CopyFrom(*sources[n++ % sources.size()]);
        FrameBuffer buffer = frame.Buffer();
        state.ResumeTiming();
        if (NORB_Process(hd, &param, &buffer) != XERROR_NONE) {
            state.SkipWithError("NORB_Process failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    NORB_Release(&hd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.Bytes()));
}

// The whole frame as the region.
inline NORB_Rect WholeFrame(const BenchFrame &f) { return NORB_Rect{0, 0, f.width, f.height}; }

}  // namespace bench
