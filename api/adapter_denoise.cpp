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
    const uint32_t code = ApiRunModule(&hd->denoise_api, &run, __func__);
    // The documented path's delay comes from the module's own history rule;
    // an own mode fills the report itself.
    if (code == XERROR_NONE && run.own.on == 0)
        hd->last_call.delay = Denoise_ReturnedPrevious(&hd->denoise_api) ? 1 : 0;
    return code;
}
