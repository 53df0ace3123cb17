// Low-light module interface: memory, constructor and run checks.
#include "low_light/low_light_api.h"

#include "filter/filter.h"

namespace {
constexpr const char *kXFile = "low_light/low_light_api.cpp";

// The handle record as the fixed-size figure counts it.
constexpr int32_t kLowLightHandleBytes = 84;
// What the memory plan reserves per run beyond the five S x H byte planes
// (two work images and the filter's three-plane scratch); the real need is
// taken instead when it is larger.
constexpr int64_t kLowLightDynamicReserve = 464;

struct LowLightModule {
    using Config = LowLightConfig;
    using Handle = LowLightHandle;
    using Param = LowLightParam;
    static constexpr uint32_t kKey = kLowLightHandleKey;
    static constexpr const char *kKeyText = "handle->handle_key == 0x0A4FCDAB";
    static constexpr const char *kFile = kXFile;
    static constexpr const char *kCreateName = "LowLight_CreateModule";
    static constexpr bool kHasConfigCheck = true;
    static constexpr const char *kCreateHandleText = "XERROR_NONE == LowLight_CreateHandle(config,fix_buf,&handle)";

    static XMemSize MemSize(const Config &config) { return LowLight_MemSize(config); }
    static uint32_t CheckParamConfig(const Config *config);
    static uint32_t CreateHandle(const Config *config, XMem *fix_buf, Handle **out);
    static void Banner() { xMessage(0, "low_light version : %s %s %s", "v1.0.0", xBuildDate(), xBuildTime()); }
    static uint32_t CheckParamRun(Param *param, XAPI *api);
    static uint32_t Process(Handle *handle, Param *param) {
        return param->own.on ? LowLightOwnProcess(handle, param) : LowLightProcess(handle, param);
    }
};

uint32_t LowLightModule::CheckParamConfig(const Config *config) {
    const int32_t width = config->width[0];
    const int32_t height = config->height[0];
    X_CHECK((width >= 176) && (width <= NORB_MAX_WIDTH), X_MODULE_WIDTH_TEXT, XERROR_PARAM);
    X_CHECK((height >= 144) && (height <= NORB_MAX_HEIGHT), X_MODULE_HEIGHT_TEXT, XERROR_PARAM);
    X_CHECK(config->r >= 8 && config->r <= 256, "config->r >= 8 && config->r <= 256", XERROR_PARAM);
    X_CHECK(config->eps > 0, "config->eps > 0", XERROR_PARAM);
    return XERROR_NONE;
}

// Named as the constructor's assertion line names it.
uint32_t LowLight_CreateHandle(const LowLightConfig *config, XMem *fix_buf, LowLightHandle **out) {
    const int32_t s = config->stride[0];
    const int32_t h = config->height[0];
    LowLightHandle *handle = xCarveHandle<LowLightHandle>(fix_buf, kLowLightHandleBytes);
    handle->coef = static_cast<int32_t *>(xMemCarve(fix_buf, 4 * s * h));
    handle->itg = static_cast<int32_t *>(
        xMemCarve(fix_buf, static_cast<int32_t>(4 * FilterItgElements(s, h, config->r))));
    handle->config = *config;
    handle->out_area[0] = handle->out_area[1] = handle->out_area[2] = 0;
    handle->frame_count = 0;
    handle->unused = 0;
    handle->own.scene.Restart();
    handle->own.has_prev = 0;
    handle->own.unused = 0;
    handle->handle_key = kLowLightHandleKey;
    *out = handle;
    return XERROR_NONE;
}

uint32_t LowLightModule::CreateHandle(const Config *config, XMem *fix_buf, Handle **out) {
    return LowLight_CreateHandle(config, fix_buf, out);
}

uint32_t LowLightModule::CheckParamRun(Param *param, XAPI *api) {
    const uint32_t ret = XModule<LowLightModule>::CheckXAPI(api);
    if (ret != XERROR_NONE) return ret;
    const LowLightHandle *handle = xHandleOf<LowLightHandle>(api);
    const int32_t width = handle->config.width[0];
    const int32_t height = handle->config.height[0];
    const int32_t stride = handle->config.stride[0];
    X_CHECK(param != nullptr, "param != ((void *)0)", XERROR_PARAM);
    X_CHECK(param->dynamic_mem != nullptr, "param->dynamic_mem != ((void *)0)", XERROR_PARAM);
    X_CHECK(param->img_y != nullptr, "param->img_y != ((void *)0)", XERROR_PARAM);
    X_CHECK(!(width & 0xF), "!(width & 0xF)", XERROR_SIZE);
    const XRect *roi = &param->roi;
    const uint32_t roi_ret = xCheckRoi(roi, width, height, kXFile);
    if (roi_ret != XERROR_NONE) return roi_ret;
    X_CHECK(param->scale > 0 && param->scale <= 1.0, "param->scale > 0 && param->scale <= 1.0", XERROR_PARAM);
    // The pipeline reads the whole stride x height luma plane (the filter runs
    // over all of it) and writes the halved region of both chroma planes:
    // refuse planes that are missing or cannot hold what it touches.
    X_CHECK(param->img_u != nullptr, "param->img_u != ((void *)0)", XERROR_PARAM);
    X_CHECK(param->img_v != nullptr, "param->img_v != ((void *)0)", XERROR_PARAM);
    const XMat *y = param->img_y;
    X_CHECK(y->data.ptr != nullptr, "param->img_y->data.ptr != ((void *)0)", XERROR_PARAM);
    X_CHECK(y->step == stride && y->rows == height && stride >= width,
            "param->img_y->step == stride && param->img_y->rows == height && stride >= width", XERROR_PARAM);
    X_CHECK(param->img_u->data.ptr != nullptr, "param->img_u->data.ptr != ((void *)0)", XERROR_PARAM);
    X_CHECK(param->img_v->data.ptr != nullptr, "param->img_v->data.ptr != ((void *)0)", XERROR_PARAM);
    X_CHECK(xMatHolds(param->img_u, roi->x / 2, roi->y / 2, roi->width / 2, roi->height / 2),
            "xMatHolds(param->img_u, roi->x / 2, roi->y / 2, roi->width / 2, roi->height / 2)", XERROR_PARAM);
    X_CHECK(xMatHolds(param->img_v, roi->x / 2, roi->y / 2, roi->width / 2, roi->height / 2),
            "xMatHolds(param->img_v, roi->x / 2, roi->y / 2, roi->width / 2, roi->height / 2)", XERROR_PARAM);
    return XERROR_NONE;
}
}  // namespace

XMemSize LowLight_MemSize(const LowLightConfig &config) {
    const int32_t s = config.stride[0];
    const int32_t h = config.height[0];
    const int64_t sh = static_cast<int64_t>(s) * h;
    // Handle, coef and itg, each one carve.
    const int64_t fixed = xHandleCarveSize<LowLightHandle>(kLowLightHandleBytes) + (4 * sh + kXCarveOverhead) +
                          (4 * FilterItgElements(s, h, config.r) + kXCarveOverhead);
    // Two S x H work images (trans, trans_f), then the filter's scratch.
    const int64_t need = 2 * (sh + kXMatCarveOverhead) + FilterScratchBytes(s, h);
    const int64_t planned = 5 * sh + kLowLightDynamicReserve;
    return XMemSize{fixed, need > planned ? need : planned};
}

XAPI LowLight_CreateModule(const LowLightConfig *config, XMem *fix_buf) {
    return XModule<LowLightModule>::Create(config, fix_buf);
}
