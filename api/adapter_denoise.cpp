// Denoise adapter: the frame and the host's settings become DenoiseParam.
#include "api/api_internal.h"
#include "denoise/denoise_api.h"

uint32_t ProcessDenoise(InstanceHandle *hd, const ProcessParam *param, const FrameBuffer *buffer) {
    X_PROGRESS("process denoise");
    XFramePlanes planes = ApiFramePlanes(buffer);
    DenoiseParam run{};
    run.roi = param->roi;
    run.lamda = param->strength;
    run.video_mode = param->video_mode;
    run.option = param->option;
    for (int i = 0; i < 3; ++i) run.img_yuv[i] = &planes.plane[i];
    run.dynamic_mem = &hd->dynamic_mem;
    run.kernels = &hd->kernels.denoise;
    run.own = xOwnModeOf(param->option, param->video_mode);
    run.report = &hd->last_call;
    return ApiRunModule(&hd->denoise_api, &run, __func__);
}
