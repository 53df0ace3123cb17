// Denoise module placeholder: real configuration and memory checks; every run is
// refused until the pipeline lands.
#include "denoise/denoise_api.h"

namespace {
constexpr const char *kXFile = "denoise/denoise_api.cpp";

struct DenoiseHandle {
    uint32_t handle_key;
    int32_t frame_count;
    DenoiseConfig config;
    uint32_t out_area[3];
};

struct DenoiseModule {
    using Config = DenoiseConfig;
    using Handle [[maybe_unused]] = DenoiseHandle;
    using Param = DenoiseParam;
    static constexpr uint32_t kKey = 0x12E5CDAB;
    static constexpr const char *kKeyText = "handle->handle_key == 0x12E5CDAB";
    static constexpr const char *kFile = kXFile;
    static constexpr const char *kCreateName = "Denoise_CreateModule";
    static constexpr bool kHasConfigCheck = true;
    static constexpr const char *kCreateHandleText = "XERROR_NONE == Denoise_CreateHandle(config,fix_buf,&handle)";

    static XMemSize MemSize(const Config &config) { return Denoise_MemSize(config); }

    static uint32_t CheckParamConfig(const Config * config) {
    const int32_t width = config->width[0];
    const int32_t height = config->height[0];
    const float alpha = config->alpha;
    X_CHECK((width >= 176) && (width <= 3648), "(width >= 176) && (width <= 3648)", XERROR_PARAM);
    X_CHECK((height >= 144) && (height <= 2736), "(height >= 144) && (height <= 2736)", XERROR_PARAM);
    X_CHECK((alpha >= 0.0) && (alpha <= 1.0), "(alpha >= 0.0) && (alpha <= 1.0)", XERROR_PARAM);
        return XERROR_NONE;
    }

    static uint32_t CreateHandle(const Config *config, XMem *fix_buf, Handle **out) {
        Handle *handle = xCarveHandle<Handle>(fix_buf, 0);
        handle->handle_key = kKey;
        handle->frame_count = 0;
        handle->config = *config;
        *out = handle;
        return XERROR_NONE;
    }

    static void Banner() { xMessage(0, "denoise version : %s %s %s", "v1.0.0", xBuildDate(), xBuildTime()); }

    static uint32_t CheckParamRun(Param *param, XAPI *api) {
        const uint32_t ret = XModule<DenoiseModule>::CheckXAPI(api);
        if (ret != XERROR_NONE) return ret;
        X_CHECK(param != nullptr, "param != ((void *)0)", XERROR_PARAM);
        X_CHECK(false, "denoise pipeline available", XERROR_PARAM);
    }

    static uint32_t Process(Handle *, Param *) { return XERROR_NONE; }
};
}  // namespace

XMemSize Denoise_MemSize(const DenoiseConfig &config) {
    using Handle [[maybe_unused]] = DenoiseHandle;
    return XMemSize{2 * (static_cast<int64_t>(config.width[0]) * config.height[0] + static_cast<int64_t>(config.width[1]) * config.height[1] + static_cast<int64_t>(config.width[2]) * config.height[2]) + static_cast<int64_t>(config.width[0]) * config.height[0] + 856, 3 * static_cast<int64_t>(config.width[0]) * config.height[0] + 312};
}

XAPI Denoise_CreateModule(const DenoiseConfig *config, XMem *fix_buf) {
    return XModule<DenoiseModule>::Create(config, fix_buf);
}
