// Module set-up: the five configurations, the memory plan, module creation in
// table order and module release.
#include <climits>

#include "api/api_configs.h"
#include "api/api_internal.h"

namespace {
template <class Config>
void CopyGeometry(Config &config, const int32_t stride[3], const int32_t width[3], const int32_t height[3]) {
    for (int i = 0; i < 3; ++i) {
        config.stride[i] = stride[i];
        config.width[i] = width[i];
        config.height[i] = height[i];
    }
}
}  // namespace

ModuleConfigs FillConfigs(const int32_t stride[3], const int32_t width[3], const int32_t height[3]) {
    ModuleConfigs c{};
    c.dehaze.log_callback = LogToFile;
    c.dehaze.log_level = 1;
    CopyGeometry(c.dehaze, stride, width, height);
    c.dehaze.r = 16;
    c.dehaze.eps = 0.01f;

    c.low_light.log_callback = LogToFile;
    c.low_light.log_level = 1;
    CopyGeometry(c.low_light, stride, width, height);
    c.low_light.invert = 1;
    c.low_light.r = 16;
    c.low_light.eps = 0.01f;

    c.wb.log_callback = LogToFile;
    c.wb.log_level = 1;
    c.wb.width = width[0];
    c.wb.height = height[0];

    c.denoise.log_callback = LogToFile;
    c.denoise.log_level = 1;
    CopyGeometry(c.denoise, stride, width, height);
    c.denoise.alpha = 1.0f;
    c.denoise.nlm_enable = 1;

    c.hdr.log_callback = LogToFile;
    c.hdr.log_level = 1;
    c.hdr.width = width[0];
    c.hdr.height = height[0];
    c.hdr.enable_temp_linear = 0;
    c.hdr.enable_saturation = 1;
    return c;
}

namespace {
constexpr const char *kXFile = "api/api_setup.cpp";

// One row per module, in creation order.
struct ModuleRow {
    XMemSize (*mem_size)(const ModuleConfigs &);
    XAPI (*create)(const ModuleConfigs &, XMem *);
    XAPI InstanceHandle::*api;
    const char *failure_text;
};

const ModuleRow kModules[] = {
    {[](const ModuleConfigs &c) { return Dehaze_MemSize(c.dehaze); },
     [](const ModuleConfigs &c, XMem *fix) { return Dehaze_CreateModule(&c.dehaze, fix); },
     &InstanceHandle::dehaze_api, "hd->dehaze_api.handle != ((void *)0)"},
    {[](const ModuleConfigs &c) { return WB_MemSize(c.wb); },
     [](const ModuleConfigs &c, XMem *fix) { return WB_CreateModule(&c.wb, fix); },
     &InstanceHandle::white_balance_api, "hd->white_balance_api.handle != ((void *)0)"},
    {[](const ModuleConfigs &c) { return LowLight_MemSize(c.low_light); },
     [](const ModuleConfigs &c, XMem *fix) { return LowLight_CreateModule(&c.low_light, fix); },
     &InstanceHandle::low_light_api, "hd->low_light_api.handle != ((void *)0)"},
    {[](const ModuleConfigs &c) { return Hdr_MemSize(c.hdr); },
     [](const ModuleConfigs &c, XMem *fix) { return Hdr_CreateModule(&c.hdr, fix); }, &InstanceHandle::hdr_api,
     "hd->hdr_api.handle != ((void *)0)"},
    {[](const ModuleConfigs &c) { return Denoise_MemSize(c.denoise); },
     [](const ModuleConfigs &c, XMem *fix) { return Denoise_CreateModule(&c.denoise, fix); },
     &InstanceHandle::denoise_api, "hd->denoise_api.handle != ((void *)0)"},
};

// The dynamic block is sized in the order dehaze, low light, white balance,
// denoise, HDR (the largest wins, so the order only matters for ties).
constexpr int kDynamicOrder[] = {0, 2, 1, 4, 3};

// A block size the heap can be asked for: positive, and within a signed
// 32-bit size once AlignedAlloc's own overhead is added.
bool FitsBlock(int64_t n) { return n > 0 && n <= static_cast<int64_t>(INT32_MAX) - kXCarveOverhead; }
}  // namespace

XMemPlan PlanMemory(const int32_t stride[3], const int32_t width[3], const int32_t height[3]) {
    const ModuleConfigs configs = FillConfigs(stride, width, height);
    XMemPlan plan{0, 0};
    for (const ModuleRow &row : kModules) plan.fixed += row.mem_size(configs).fixed_size;
    for (int index : kDynamicOrder) {
        const int64_t need = kModules[index].mem_size(configs).dynamic_size;
        if (need > plan.dynamic) plan.dynamic = need;
    }
    return plan;
}

uint32_t CheckPlan(const InstanceConfig *config) {
    for (int i = 0; i < 3; ++i) {
        X_CHECK(static_cast<int64_t>(config->stride[i]) * config->height[i] <= INT32_MAX,
                "config->stride[i] * config->height[i] <= INT32_MAX", XERROR_MEMORY);
    }
    const XMemPlan plan = PlanMemory(config->stride, config->width, config->height);
    // A plan of 0 bytes is refused without a line, like a refused block.
    if (plan.fixed == 0 || plan.dynamic == 0) return XERROR_MEMORY;
    X_CHECK(FitsBlock(plan.fixed) && FitsBlock(plan.dynamic), "fixed and dynamic block sizes fit in 32 bits",
            XERROR_MEMORY);
    return XERROR_NONE;
}

uint32_t SetupInstance(InstanceHandle *hd) {
    const XMemPlan plan = PlanMemory(hd->stride, hd->width, hd->height);
    hd->fix_buf.size = static_cast<int32_t>(plan.fixed);
    hd->dynamic_mem.size = static_cast<int32_t>(plan.dynamic);
    void *dynamic = AlignedAlloc(hd->dynamic_mem.size);
    if (dynamic == nullptr) {
        AlignedFree(hd);
        return XERROR_MEMORY;
    }
    hd->dynamic_mem.ptr = static_cast<uint8_t *>(dynamic);
    void *fixed = AlignedAlloc(hd->fix_buf.size);
    if (fixed == nullptr) {
        AlignedFree(dynamic);
        AlignedFree(hd);
        return XERROR_MEMORY;
    }
    hd->fix_buf.ptr = static_cast<uint8_t *>(fixed);
    hd->ptr_fix = fixed;
    hd->ptr_dynamic = dynamic;
    const uint32_t ret = InitModule(hd);
    if (ret != XERROR_NONE) {
        AlignedFree(hd->ptr_fix);
        hd->ptr_fix = nullptr;
        AlignedFree(hd->ptr_dynamic);
        hd->ptr_dynamic = nullptr;
        AlignedFree(hd);
        return ret;
    }
    return XERROR_NONE;
}

uint32_t InitModule(InstanceHandle *hd) {
    const ModuleConfigs configs = FillConfigs(hd->stride, hd->width, hd->height);
    for (const ModuleRow &row : kModules) {
        XAPI &api = hd->*row.api;
        api = row.create(configs, &hd->fix_buf);
        X_CHECK(api.handle != nullptr, row.failure_text, XERROR_HANDLE);
    }
    return XERROR_NONE;
}

uint32_t ReleaseModule(XAPI *api) {
    if (api == nullptr) return XERROR_PARAM;
    if (api->handle == nullptr || api->destroy == nullptr || api->run == nullptr) return XERROR_HANDLE;
    return api->destroy(api);
}
