// Dehaze adapter: the frame and the host's settings become DehazeParam. The
// module rounds the region in this local record, never in the host's.
#include "api/api_internal.h"
#include "dehaze/dehaze_api.h"

uint32_t ProcessDehaze(InstanceHandle *hd, const ProcessParam *param, const FrameBuffer *buffer) {
    X_PROGRESS("process dehaze");
    XFramePlanes planes = ApiFramePlanes(buffer);
    DehazeParam run{};
    run.roi = param->roi;
    run.scale = static_cast<float>(param->strength);
    // Saturation levels 1..5 become gains 0.4..2.0.
    run.scale_satu = static_cast<float>(static_cast<double>(param->option) * 2 / 5);
    run.img_y = &planes.plane[0];
    run.img_u = &planes.plane[1];
    run.img_v = &planes.plane[2];
    run.dynamic_mem = &hd->dynamic_mem;
    run.filter_kernels = &hd->kernels.filter;
    run.kernels = &hd->kernels.dehaze;
    run.own = xOwnModeOf(param->option, param->video_mode);
    run.strength = param->strength;
    run.report = &hd->last_call;
    return ApiRunModule(&hd->dehaze_api, &run, __func__);
}
