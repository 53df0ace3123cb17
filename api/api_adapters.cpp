// What the five frame adapters share: plane headers over the host's frame and
// running the module. Each adapter lives beside it in api/adapter_<module>.cpp.
#include "api/api_internal.h"

namespace {
constexpr const char *kXFile = "api/api_adapters.cpp";
}

XFramePlanes ApiFramePlanes(const FrameBuffer *buffer) {
    XFramePlanes planes{};
    for (int i = 0; i < 3; ++i)
        planes.plane[i] = xPlaneMat(buffer->ptr[i], buffer->stride[i], buffer->height[i], buffer->width[i]);
    return planes;
}

uint32_t ApiRunModule(XAPI *api, void *module_param, const char *adapter) {
    void *ptr_out = xApiRun(api, module_param);
    X_CHECK_AT(ptr_out != nullptr, "ptr_out != ((void *)0)", XERROR_RUN, adapter, kXFile);
    return XERROR_NONE;
}
