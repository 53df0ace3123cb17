// Hdr module placeholder: real configuration and memory checks; every run is
// refused until the pipeline lands.
#include "hdr/hdr_api.h"

namespace {
constexpr const char *kXFile = "hdr/hdr_api.cpp";

struct HdrHandle {
    uint32_t handle_key;
    int32_t frame_count;
    HdrConfig config;
    uint32_t out_area[3];
};

struct HdrModule {
    using Config = HdrConfig;
    using Handle = HdrHandle;
    using Param = HdrParam;
    static constexpr uint32_t kKey = 0x1245CDAD;
    static constexpr const char *kKeyText = "handle->handle_key == 0x1245CDAD";
    static constexpr const char *kFile = kXFile;
    static constexpr const char *kCreateName = "Hdr_CreateModule";
    static constexpr bool kHasConfigCheck = false;
    static constexpr const char *kCreateHandleText = "XERROR_NONE == Hdr_CreateHandle(config,fix_buf,&handle)";

    static XMemSize MemSize(const Config &config) { return Hdr_MemSize(config); }

    static uint32_t CheckParamConfig(const Config *) {

        return XERROR_NONE;
    }

    static uint32_t CreateHandle(const Config *config, XMem *fix_buf, Handle **out) {
        Handle *handle = xCarveHandle<Handle>(fix_buf, 88);
        handle->handle_key = kKey;
        handle->frame_count = 0;
        handle->config = *config;
        *out = handle;
        return XERROR_NONE;
    }

    static void Banner() { xMessage(0, "hdr version : %s %s %s", "v1.0.2", xBuildDate(), xBuildTime()); }

    static uint32_t CheckParamRun(Param *param, XAPI *api) {
        const uint32_t ret = XModule<HdrModule>::CheckXAPI(api);
        if (ret != XERROR_NONE) return ret;
        X_CHECK(param != nullptr, "param != ((void *)0)", XERROR_PARAM);
        X_CHECK(false, "hdr pipeline available", XERROR_PARAM);
    }

    static uint32_t Process(Handle *, Param *) { return XERROR_NONE; }
};
}  // namespace

XMemSize Hdr_MemSize(const HdrConfig &config) {
    using Handle = HdrHandle;
    return XMemSize{4 * static_cast<int64_t>(config.width) * config.height + xHandleCarveSize<Handle>(88) + kXCarveOverhead, static_cast<int64_t>(config.width) * config.height + 360};
}

XAPI Hdr_CreateModule(const HdrConfig *config, XMem *fix_buf) {
    return XModule<HdrModule>::Create(config, fix_buf);
}
