// White-balance adapter: YUV 4:2:0 frames only.
#include "api/api_internal.h"
#include "wb/wb_api.h"

namespace {
constexpr const char *kXFile = "api/adapter_wb.cpp";
}

uint32_t ProcessWB(InstanceHandle *hd, const ProcessParam *param, const FrameBuffer *buffer) {
    const int32_t color = buffer->color;
    // All three planes are handed on below, so a luma-only frame is refused here, before its
    // chroma entries are read.
    X_CHECK(color == NORB_COLOR_SPACE_YUV420P, "color == NORB_COLOR_SPACE_YUV420P", XERROR_COLOR_SPACE);
    X_PROGRESS("process wb");
    XFramePlanes planes = ApiFramePlanes(buffer);
    WBParam run{};
    run.roi = param->roi;
    run.img_y = &planes.plane[0];
    run.img_u = &planes.plane[1];
    run.img_v = &planes.plane[2];
    run.dynamic_mem = &hd->dynamic_mem;
    run.kernels = &hd->kernels.wb;
    run.own = xOwnModeOf(param->option, param->video_mode);
    run.report = &hd->last_call;
    // __func__ passes this adapter's name, so a failed run is logged under ProcessWB and not under
    // the shared helper.
    return ApiRunModule(&hd->white_balance_api, &run, __func__);
}
