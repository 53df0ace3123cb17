// Denoise adapter: the frame and the host's settings become DenoiseParam.
#include "api/api_internal.h"
#include "denoise/denoise_api.h"

uint32_t ProcessDenoise(InstanceHandle *hd, const ProcessParam *param, const FrameBuffer *buffer) {
    X_PROGRESS("process denoise");
    XFramePlanes planes = ApiFramePlanes(buffer);
    DenoiseParam run{};
    run.roi = param->roi;
    run.img_y = &planes.plane[0];
    run.img_u = &planes.plane[1];
    run.img_v = &planes.plane[2];
    run.dynamic_mem = &hd->dynamic_mem;
    return ApiRunModule(&hd->denoise_api, &run, __func__);
}
