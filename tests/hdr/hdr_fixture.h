// An HDR module created on its own blocks, and run parameters over a test
// frame, for the tests of the module's checks and pipeline.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hdr/hdr_api.h"
#include "support/module_blocks.h"
#include "support/forms.h"
#include "support/norb_test.h"
#include "host/log_line.h"

namespace hdrtest {

// The filter kernels of the current form (the curves' level lookup).
inline const FilterKernels *Filter() { return &norbtest::CurrentKernels().filter; }

// The module on blocks of exactly the planned sizes. Every run through Run()
// must give the dynamic block back whole.
struct HdrModuleBox : norbtest::ModuleBlocks<HdrConfig, HdrHandle> {
    explicit HdrModuleBox(int32_t width, int32_t height, int32_t enable_temp_linear = 0, int32_t enable_saturation = 1,
                          int32_t log_level = 1)
        : ModuleBlocks(HdrConfig{LogToFile, log_level, width, height, enable_temp_linear, enable_saturation},
                       Hdr_MemSize, Hdr_CreateModule) {}
};

// Plane headers and run parameters over a frame (the whole frame by default).
struct HdrRun {
    HdrRun(norbtest::Frame &frame, XMem *dynamic_mem, int32_t user_style = 1, int32_t scale = 1, int32_t video_mode = 1,
           bool luma_only = false) {
        y = xPlaneMat(frame.Plane(0), frame.Stride(0), frame.Height(0), frame.Width(0));
        u = xPlaneMat(frame.Plane(1), frame.Stride(1), frame.Height(1), frame.Width(1));
        v = xPlaneMat(frame.Plane(2), frame.Stride(2), frame.Height(2), frame.Width(2));
        param.img_y = &y;
        param.img_u = luma_only ? nullptr : &u;
        param.img_v = luma_only ? nullptr : &v;
        param.dynamic_mem = dynamic_mem;
        param.filter_kernels = &norbtest::CurrentKernels().filter;
        param.video_mode = video_mode;
        param.roi = NORB_Rect{0, 0, frame.Width(0), frame.Height(0)};
        param.scale = scale;
        param.user_style = user_style;
    }
    HdrRun(const HdrRun &) = delete;
    HdrRun &operator=(const HdrRun &) = delete;

    XMat y{}, u{}, v{};
    HdrParam param{};
};

// An owned 8-bit plane with a header over it.
struct Plane {
    Plane(int32_t rows, int32_t cols, uint8_t value = 0)
        : pixels(static_cast<size_t>(cols) * rows, value), mat(xPlaneMat(pixels.data(), cols, rows, cols)) {}
    Plane(const Plane &) = delete;
    Plane &operator=(const Plane &) = delete;
    uint8_t &At(int32_t r, int32_t c) { return pixels[static_cast<size_t>(r) * mat.step + c]; }
    std::vector<uint8_t> pixels;
    XMat mat;
};

// A luma plane of w x h with a horizontal ramp from lo to hi, and neutral
// chroma with a fixed cast (U 138, V 118) so the saturation step shows.
inline norbtest::Frame RampFrame(int32_t w, int32_t h, int32_t lo, int32_t hi) {
    norbtest::Frame f(w, h);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            f.At(0, r, c) = static_cast<uint8_t>(lo + (w > 1 ? (hi - lo) * c / (w - 1) : 0));
    f.Fill(1, 138);
    f.Fill(2, 118);
    return f;
}

// The detail lines (level 4, long form) of a log, each as "text in func".
inline std::vector<std::string> DetailLines(const norbtest::LogCapture &log) {
    std::vector<std::string> out;
    for (const std::string &line : log.Lines()) {
        norbhost::LogLine l;
        if (!norbhost::ParseLogLine(line.data(), line.size(), &l) || l.level != 4 || l.function == nullptr) continue;
        out.push_back(std::string(l.text, l.text_size) + " in " + std::string(l.function, l.function_size));
    }
    return out;
}

// Mean of the visible luma.
inline double MeanLuma(const norbtest::Frame &f) {
    const std::vector<uint8_t> y = f.Pixels(0);
    double sum = 0.0;
    for (uint8_t v : y) sum += v;
    return y.empty() ? 0.0 : sum / static_cast<double>(y.size());
}

}  // namespace hdrtest
