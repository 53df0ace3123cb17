// An HDR module created on its own blocks, and run parameters over a test
// frame, for the tests of the module's checks and pipeline.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hdr/hdr_api.h"
#include "support/norb_test.h"

namespace hdrtest {

struct HdrModuleBox {
    explicit HdrModuleBox(int32_t width, int32_t height, int32_t enable_temp_linear = 0,
                          int32_t enable_saturation = 1, int32_t log_level = 1)
        : config{LogToFile, log_level, width, height, enable_temp_linear, enable_saturation} {
        const XMemSize need = Hdr_MemSize(config);
        fixed.resize(static_cast<size_t>(need.fixed_size));
        dynamic.resize(static_cast<size_t>(need.dynamic_size));
        fix = XMem{fixed.data(), static_cast<int32_t>(need.fixed_size)};
        dyn = XMem{dynamic.data(), static_cast<int32_t>(need.dynamic_size)};
        api = Hdr_CreateModule(&config, &fix);
    }
    HdrHandle *handle() const { return static_cast<HdrHandle *>(api.handle); }
    uint32_t Run(HdrParam *param) { return api.run(&api, param); }

    HdrConfig config;
    std::vector<uint8_t> fixed;
    std::vector<uint8_t> dynamic;
    XMem fix{};
    XMem dyn{};
    XAPI api{};
};

// Plane headers and run parameters over a frame (the whole frame by default).
struct HdrRun {
    HdrRun(norbtest::Frame &frame, XMem *dynamic_mem, int32_t user_style = 1, int32_t scale = 1,
           int32_t video_mode = 1, bool luma_only = false) {
        y = xPlaneMat(frame.Plane(0), frame.Stride(0), frame.Height(0), frame.Width(0));
        u = xPlaneMat(frame.Plane(1), frame.Stride(1), frame.Height(1), frame.Width(1));
        v = xPlaneMat(frame.Plane(2), frame.Stride(2), frame.Height(2), frame.Width(2));
        param.img_y = &y;
        param.img_u = luma_only ? nullptr : &u;
        param.img_v = luma_only ? nullptr : &v;
        param.dynamic_mem = dynamic_mem;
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

}  // namespace hdrtest
