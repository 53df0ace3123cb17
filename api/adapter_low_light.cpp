// LowLight adapter: the frame and the host's settings become LowLightParam.
#include "api/api_internal.h"
#include "low_light/low_light_api.h"

uint32_t ProcessLowLight(InstanceHandle *hd, const ProcessParam *param, const FrameBuffer *buffer) {
    X_PROGRESS("process low light");
    XFramePlanes planes = ApiFramePlanes(buffer);
    LowLightParam run{};
    // The region is copied into the local record, so a change to run.roi leaves param as the host
    // set it.
    run.roi = param->roi;
    // strength -44..5 maps into (0, 1.0]; 5 gives 0.99, 0 gives 0.89.
    run.scale = static_cast<float>(static_cast<double>(param->strength) / 50.0 + 0.89);
    run.img_y = &planes.plane[0];
    run.img_u = &planes.plane[1];
    run.img_v = &planes.plane[2];
    run.dynamic_mem = &hd->dynamic_mem;
    run.filter_kernels = &hd->kernels.filter;
    run.kernels = &hd->kernels.low_light;
    run.own = xOwnModeOf(param->option, param->video_mode);
    // The module gets the host's raw strength beside the scale derived from it: strength -44
    // arrives with scale 0.01, since -0.88 + 0.89 = 0.01.
    run.strength = param->strength;
    run.report = &hd->last_call;
    return ApiRunModule(&hd->low_light_api, &run, __func__);
}
