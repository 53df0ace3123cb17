// HDR adapter: YUV 4:2:0 or luma-only frames.
#include "api/api_internal.h"
#include "hdr/hdr_api.h"

namespace {
constexpr const char *kXFile = "api/adapter_hdr.cpp";
}

uint32_t ProcessHDR(InstanceHandle *hd, const ProcessParam *param, const FrameBuffer *buffer) {
    const int32_t color = buffer->color;
    // The check comes before anything is built from the buffer, so another color space returns
    // XERROR_COLOR_SPACE and the module never runs.
    X_CHECK((color == NORB_COLOR_SPACE_YUV420P) || (color == NORB_COLOR_SPACE_Y),
            "(color == NORB_COLOR_SPACE_YUV420P) || (color == NORB_COLOR_SPACE_Y)", XERROR_COLOR_SPACE);
    X_PROGRESS("process hdr");
    XFramePlanes planes = ApiFramePlanes(buffer);
    const bool luma_only = color == NORB_COLOR_SPACE_Y;
    HdrParam run{};
    run.img_y = &planes.plane[0];
    // A luma-only frame reaches the module with null chroma pointers. ApiFramePlanes still builds
    // headers from the buffer's chroma entries, but they are not handed on.
    run.img_u = luma_only ? nullptr : &planes.plane[1];
    run.img_v = luma_only ? nullptr : &planes.plane[2];
    run.dynamic_mem = &hd->dynamic_mem;
    run.filter_kernels = &hd->kernels.filter;
    run.video_mode = param->video_mode;
    run.roi = param->roi;
    run.scale = param->strength;
    run.user_style = param->option;
    run.own = xOwnModeOf(param->option, param->video_mode);
    run.report = &hd->last_call;
    // run points into planes, a local of this call, so neither may be used after the module's run
    // returns.
    return ApiRunModule(&hd->hdr_api, &run, __func__);
}
