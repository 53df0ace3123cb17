// LowLight module placeholder: real configuration and memory checks; every run is
// refused until the pipeline lands.
#include "low_light/low_light_api.h"

namespace {
constexpr const char *kXFile = "low_light/low_light_api.cpp";

struct LowLightHandle {
    uint32_t handle_key;
    int32_t frame_count;
    LowLightConfig config;
    uint32_t out_area[3];
};

struct LowLightModule {
    using Config = LowLightConfig;
    using Handle = LowLightHandle;
    using Param = LowLightParam;
    static constexpr uint32_t kKey = 0x0A4FCDAB;
    static constexpr const char *kKeyText = "handle->handle_key == 0x0A4FCDAB";
    static constexpr const char *kFile = kXFile;
    static constexpr const char *kCreateName = "LowLight_CreateModule";
    static constexpr bool kHasConfigCheck = true;
    static constexpr const char *kCreateHandleText = "XERROR_NONE == LowLight_CreateHandle(config,fix_buf,&handle)";

    static XMemSize MemSize(const Config &config) { return LowLight_MemSize(config); }

    static uint32_t CheckParamConfig(const Config * config) {
    const int32_t width = config->width[0];
    const int32_t height = config->height[0];
    X_CHECK((width >= 176) && (width <= 3648), "(width >= 176) && (width <= 3648)", XERROR_PARAM);
    X_CHECK((height >= 144) && (height <= 2736), "(height >= 144) && (height <= 2736)", XERROR_PARAM);
    X_CHECK(config->r >= 8 && config->r <= 256, "config->r >= 8 && config->r <= 256", XERROR_PARAM);
    X_CHECK(config->eps > 0, "config->eps > 0", XERROR_PARAM);
        return XERROR_NONE;
    }

    static uint32_t CreateHandle(const Config *config, XMem *fix_buf, Handle **out) {
        Handle *handle = xCarveHandle<Handle>(fix_buf, 84);
        handle->handle_key = kKey;
        handle->frame_count = 0;
        handle->config = *config;
        *out = handle;
        return XERROR_NONE;
    }

    static void Banner() { xMessage(0, "low light version : %s %s %s", "v1.0.0", xBuildDate(), xBuildTime()); }

    static uint32_t CheckParamRun(Param *param, XAPI *api) {
        const uint32_t ret = XModule<LowLightModule>::CheckXAPI(api);
        if (ret != XERROR_NONE) return ret;
        X_CHECK(param != nullptr, "param != ((void *)0)", XERROR_PARAM);
        X_CHECK(false, "low_light pipeline available", XERROR_PARAM);
    }

    static uint32_t Process(Handle *, Param *) { return XERROR_NONE; }
};
}  // namespace

XMemSize LowLight_MemSize(const LowLightConfig &config) {
    using Handle = LowLightHandle;
        const int64_t s = config.stride[0], h = config.height[0], sh = s * h;
        const int64_t p = (config.r + 4) & ~3;
    return XMemSize{4 * (sh + static_cast<int64_t>(s + 2 * p + 1) * (h + 2 * p + 1)) + xHandleCarveSize<Handle>(84) + 2 * kXCarveOverhead, 5 * sh + 464};
}

XAPI LowLight_CreateModule(const LowLightConfig *config, XMem *fix_buf) {
    return XModule<LowLightModule>::Create(config, fix_buf);
}
