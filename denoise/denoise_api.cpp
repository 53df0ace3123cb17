// Denoise module interface: memory requirement, constructor and run checks.
#include "denoise/denoise_api.h"

#include "denoise/denoise_maincall.h"
#include "denoise/denoise_own.h"

namespace {
constexpr const char *kXFile = "denoise/denoise_api.cpp";

// The requirement was sized for a 108-byte handle record followed by 140
// spare bytes in the fixed block. The record here carries one field more (the
// noise level of the last run, for hosts that keep one output per input);
// its 4 bytes come out of the spare bytes, so the requirement keeps its size
// wherever the record is no larger than that.
constexpr int32_t kDenoiseRecordBytes = 108;
constexpr int32_t kDenoiseNoteBytes = static_cast<int32_t>(sizeof(int32_t));
constexpr int32_t kDenoiseSpareBytes = 140;
// Bytes beyond three luma pixel counts in the dynamic requirement. A
// temporal run takes the mask (one pixel count and its carve overheads) and
// one 32-bit sum per 4x4 block in each of its block arrays (a quarter of a
// pixel count each): three in the classic mode, five in the ghost-free mode,
// which also keeps the prior frame's sums and differences. Five quarters
// beside the mask stay well inside the requirement's three pixel counts.
constexpr int32_t kDenoiseDynamicSpareBytes = 168;

int64_t PlaneBytes(const DenoiseConfig &config, int i) {
    return static_cast<int64_t>(config.width[i]) * config.height[i];
}

struct DenoiseModule {
    using Config = DenoiseConfig;
    using Handle = DenoiseHandle;
    using Param = DenoiseParam;
    static constexpr uint32_t kKey = kDenoiseHandleKey;
    static constexpr const char *kKeyText = "handle->handle_key == 0x12E5CDAB";
    static constexpr const char *kFile = kXFile;
    static constexpr const char *kCreateName = "Denoise_CreateModule";
    static constexpr bool kHasConfigCheck = true;
    static constexpr const char *kCreateHandleText = "XERROR_NONE == Denoise_CreateHandle(config,fix_buf,&handle)";

    static XMemSize MemSize(const Config &config) { return Denoise_MemSize(config); }
    static uint32_t CheckParamConfig(const Config *config);
    static uint32_t CreateHandle(const Config *config, XMem *fix_buf, Handle **out) {
        return Denoise_CreateHandle(config, fix_buf, out);
    }
    // This module writes no version line.
    static void Banner() {}
    static uint32_t CheckParamRun(Param *param, XAPI *api);
    static uint32_t Process(Handle *handle, Param *param) { return DenoiseProcess(handle, param); }
};

uint32_t DenoiseModule::CheckParamConfig(const Config *config) {
    const int32_t width = config->width[0];
    const int32_t height = config->height[0];
    const float alpha = config->alpha;
    X_CHECK((width >= 176) && (width <= NORB_MAX_WIDTH), X_MODULE_WIDTH_TEXT, XERROR_PARAM);
    X_CHECK((height >= 144) && (height <= NORB_MAX_HEIGHT), X_MODULE_HEIGHT_TEXT, XERROR_PARAM);
    X_CHECK((alpha >= 0.0) && (alpha <= 1.0), "(alpha >= 0.0) && (alpha <= 1.0)", XERROR_PARAM);
    return XERROR_NONE;
}

uint32_t DenoiseModule::CheckParamRun(Param *param, XAPI *api) {
    const uint32_t ret = XModule<DenoiseModule>::CheckXAPI(api);
    if (ret != XERROR_NONE) return ret;
    const DenoiseHandle *handle = xHandleOf<DenoiseHandle>(api);
    const int32_t *width = handle->config.width;
    const int32_t *height = handle->config.height;
    X_CHECK(param != nullptr, "param != ((void *)0)", XERROR_PARAM);
    X_CHECK(param->dynamic_mem != nullptr, "param->dynamic_mem != ((void *)0)", XERROR_PARAM);
    X_CHECK(param->img_yuv[0] != nullptr, "param->img_yuv[0] != ((void *)0)", XERROR_PARAM);
    const XRect *roi = &param->roi;
    const uint32_t roi_ret = xCheckRoi(roi, width[0], height[0], kXFile);
    if (roi_ret != XERROR_NONE) return roi_ret;
    X_CHECK(param->lamda >= 1 && param->lamda <= 5, "param->lamda >= 1 && param->lamda <= 5", XERROR_PARAM);
    // Both paths read and write all three planes: the spatial path the region
    // (halved on the chroma), the temporal path whole planes of the
    // configured sizes, which the history matrices have.
    X_CHECK(param->img_yuv[1] != nullptr && param->img_yuv[2] != nullptr,
            "param->img_yuv[1] != ((void *)0) && param->img_yuv[2] != ((void *)0)", XERROR_PARAM);
    for (int i = 0; i < 3; ++i) {
        const XMat *plane = param->img_yuv[i];
        X_CHECK(plane->data.ptr != nullptr, "param->img_yuv[i]->data.ptr != ((void *)0)", XERROR_PARAM);
        X_CHECK(plane->rows == height[i] && plane->cols == width[i] && plane->step >= plane->cols,
                "param->img_yuv[i]->rows == height[i] && param->img_yuv[i]->cols == width[i] && "
                "param->img_yuv[i]->step >= param->img_yuv[i]->cols",
                XERROR_PARAM);
    }
    for (int i = 1; i < 3; ++i) {
        X_CHECK(xMatHolds(param->img_yuv[i], roi->x / 2, roi->y / 2, roi->width / 2, roi->height / 2),
                "roi->x / 2 + roi->width / 2 <= param->img_yuv[i]->cols && "
                "roi->y / 2 + roi->height / 2 <= param->img_yuv[i]->rows",
                XERROR_PARAM);
    }
    return XERROR_NONE;
}
}  // namespace

XMemSize Denoise_MemSize(const DenoiseConfig &config) {
    // The handle record, then for each plane the cur and prior matrices, then
    // the luma work image out.
    int64_t fixed = xHandleCarveSize<DenoiseHandle>(kDenoiseRecordBytes + kDenoiseNoteBytes);
    for (int i = 0; i < 3; ++i) fixed += 2 * (PlaneBytes(config, i) + kXMatCarveOverhead);
    fixed += PlaneBytes(config, 0) + kXMatCarveOverhead;
    fixed += kDenoiseSpareBytes - kDenoiseNoteBytes;
    fixed += DenoiseOwnFixedBytes(config.width, config.height);
    // The own mode's runs stay within kDenoiseOwnRowBytes per luma column
    // beyond the classic requirement (denoise_own.h).
    const int64_t dynamic = 3 * PlaneBytes(config, 0) + kXMatCarveOverhead + 3 * kXCarveOverhead +
                            kDenoiseDynamicSpareBytes + kDenoiseOwnRowBytes * config.width[0] + kDenoiseOwnSpareBytes;
    return XMemSize{fixed, dynamic};
}

uint32_t Denoise_CreateHandle(const DenoiseConfig *config, XMem *fix_buf, DenoiseHandle **out) {
    DenoiseHandle *handle = xCarveHandle<DenoiseHandle>(fix_buf, kDenoiseRecordBytes + kDenoiseNoteBytes);
    for (int i = 0; i < 3; ++i) {
        handle->cur[i] = xMatCarve(fix_buf, config->height[i], config->width[i]);
        handle->prior[i] = xMatCarve(fix_buf, config->height[i], config->width[i]);
    }
    handle->out = xMatCarve(fix_buf, config->height[0], config->width[0]);
    handle->own = DenoiseOwnCreate(fix_buf, config->width, config->height, handle->cur, handle->prior);
    handle->config = *config;
    handle->frame_count = 0;
    handle->noise = -1;
    handle->handle_key = kDenoiseHandleKey;
    // The weight tables are built here, once, so that no frame pays for them.
    DenoiseBuildTables();
    *out = handle;
    return XERROR_NONE;
}

XAPI Denoise_CreateModule(const DenoiseConfig *config, XMem *fix_buf) {
    return XModule<DenoiseModule>::Create(config, fix_buf);
}

bool Denoise_ReturnedPrevious(const XAPI *api) {
    if (api == nullptr || api->handle == nullptr) return false;
    const DenoiseHandle *handle = xHandleOf<DenoiseHandle>(api);
    if (handle->handle_key != kDenoiseHandleKey) return false;
    return DenoiseOutputsPrevious(handle->frame_count, handle->noise);
}
