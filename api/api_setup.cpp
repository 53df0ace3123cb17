// Module set-up: the five configurations, the module set, the memory plan,
// module creation in its order and module release.
#include <climits>

#include "api/api_configs.h"
#include "api/api_internal.h"

namespace {
// Derives five module configurations from one geometry and drives planning, creation and release
// of the modules from them and the kModules table. The memory plan asks each row for its sizes,
// and creation later walks the same rows, taking memory from one fixed block. Both call
// FillConfigs, because the block is sized from one set of configurations and consumed through
// another, and the two must be equal. A configuration has to pass CheckPlan before SetupInstance
// acts on its geometry.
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
    // Fields not assigned below keep their value-initialised state.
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
    // White balance takes the luma size alone, without strides, so its memory need cannot follow
    // the chroma geometry.
    c.wb.width = width[0];
    c.wb.height = height[0];

    c.denoise.log_callback = LogToFile;
    c.denoise.log_level = 1;
    CopyGeometry(c.denoise, stride, width, height);
    c.denoise.alpha = 1.0f;
    c.denoise.nlm_enable = 1;

    c.hdr.log_callback = LogToFile;
    c.hdr.log_level = 1;
    // HDR likewise sees only the luma size; its adapter may pass no chroma planes at all.
    c.hdr.width = width[0];
    c.hdr.height = height[0];
    c.hdr.enable_temp_linear = 0;
    c.hdr.enable_saturation = 1;
    return c;
}

// The module set, by function type.
const ModuleRow kModules[kModuleCount] = {
    {0, 0, &InstanceHandle::dehaze_api, [](const ModuleConfigs &c) { return Dehaze_MemSize(c.dehaze); },
     [](const ModuleConfigs &c, XMem *fix) { return Dehaze_CreateModule(&c.dehaze, fix); }, ProcessDehaze,
     "hd->dehaze_api.handle != ((void *)0)", "release hd->dehaze_api"},
    {4, 1, &InstanceHandle::denoise_api, [](const ModuleConfigs &c) { return Denoise_MemSize(c.denoise); },
     [](const ModuleConfigs &c, XMem *fix) { return Denoise_CreateModule(&c.denoise, fix); }, ProcessDenoise,
     "hd->denoise_api.handle != ((void *)0)", "release hd->denoise_api"},
    {1, 4, &InstanceHandle::white_balance_api, [](const ModuleConfigs &c) { return WB_MemSize(c.wb); },
     [](const ModuleConfigs &c, XMem *fix) { return WB_CreateModule(&c.wb, fix); }, ProcessWB,
     "hd->white_balance_api.handle != ((void *)0)", "release hd->white_balance_api"},
    {2, 2, &InstanceHandle::low_light_api, [](const ModuleConfigs &c) { return LowLight_MemSize(c.low_light); },
     [](const ModuleConfigs &c, XMem *fix) { return LowLight_CreateModule(&c.low_light, fix); }, ProcessLowLight,
     "hd->low_light_api.handle != ((void *)0)", "release hd->low_light_api"},
    {3, 3, &InstanceHandle::hdr_api, [](const ModuleConfigs &c) { return Hdr_MemSize(c.hdr); },
     [](const ModuleConfigs &c, XMem *fix) { return Hdr_CreateModule(&c.hdr, fix); }, ProcessHDR,
     "hd->hdr_api.handle != ((void *)0)", "release hd->hdr_api"},
};

namespace {
constexpr const char *kXFile = "api/api_setup.cpp";

// The field to search is a template argument, so one loop serves both orders. Order 1 finds white
// balance through created but denoise through released. Places must be unique within an order, or
// the later row would never be found.
template <int32_t ModuleRow::*kOrder>
const ModuleRow &RowAt(int32_t order) {
    for (const ModuleRow &row : kModules)
        if (row.*kOrder == order) return row;
    return kModules[0];  // every order 0..4 names a row
}

// A block size the heap can be asked for: positive, and within a signed
// 32-bit size once AlignedAlloc's own overhead is added.
bool FitsBlock(int64_t n) { return n > 0 && n <= static_cast<int64_t>(INT32_MAX) - kXCarveOverhead; }
}  // namespace

const ModuleRow &ModuleCreatedAt(int32_t order) { return RowAt<&ModuleRow::created>(order); }
const ModuleRow &ModuleReleasedAt(int32_t order) { return RowAt<&ModuleRow::released>(order); }

// HDR has no record of its own here; its adapter passes the filter kernels.
void InitInstanceKernels(InstanceKernels *k, SimdForm form) {
    FilterInitKernels(&k->filter, form);
    DehazeInitKernels(&k->dehaze, form);
    DenoiseInitKernels(&k->denoise, form);
    LowLightInitKernels(&k->low_light, form);
    WBInitKernels(&k->wb, form);
}

// The fixed block holds every module's records side by side; the dynamic
// block serves one run at a time, so it takes the largest need.
XMemPlan PlanMemory(const int32_t stride[3], const int32_t width[3], const int32_t height[3]) {
    const ModuleConfigs configs = FillConfigs(stride, width, height);
    XMemPlan plan{0, 0};
    for (const ModuleRow &row : kModules) {
        const XMemSize size = row.mem_size(configs);
        // Fixed needs add up while dynamic needs take the maximum: modules needing 100 and 200
        // fixed bytes, with 50 and 80 dynamic, plan 300 and 80. The totals are 64-bit so that
        // CheckPlan can still see one beyond INT32_MAX.
        plan.fixed += size.fixed_size;
        if (size.dynamic_size > plan.dynamic) plan.dynamic = size.dynamic_size;
    }
    return plan;
}

uint32_t CheckPlan(const InstanceConfig *config) {
    for (int i = 0; i < 3; ++i) {
        // Widened before multiplying, so 65536 by 65536 compares as 4294967296 instead of
        // overflowing. NorbInitAtForm caps only the luma width and height, which leaves strides
        // and chroma sizes to this test. It runs before PlanMemory hands the geometry to the
        // modules.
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
    // These casts lose nothing because CheckPlan accepted the plan for this same geometry.
    hd->fix_buf.size = static_cast<int32_t>(plan.fixed);
    hd->dynamic_mem.size = static_cast<int32_t>(plan.dynamic);
    void *dynamic = AlignedAlloc(hd->dynamic_mem.size);
    if (dynamic == nullptr) return XERROR_MEMORY;
    hd->dynamic_mem.ptr = static_cast<uint8_t *>(dynamic);
    void *fixed = AlignedAlloc(hd->fix_buf.size);
    if (fixed == nullptr) {
        // The record's block pointers are not set yet, so the dynamic block must be freed here or
        // it would leak.
        AlignedFree(dynamic);
        return XERROR_MEMORY;
    }
    hd->fix_buf.ptr = static_cast<uint8_t *>(fixed);
    // The constructors receive fix_buf by pointer and may change it, so the address AlignedFree
    // needs is kept separately.
    hd->ptr_fix = fixed;
    hd->ptr_dynamic = dynamic;
    const uint32_t ret = InitModule(hd);
    if (ret != XERROR_NONE) {
        AlignedFree(hd->ptr_fix);
        // Nulled so that the record, which the caller still holds, keeps no pointer to freed
        // memory.
        hd->ptr_fix = nullptr;
        AlignedFree(hd->ptr_dynamic);
        hd->ptr_dynamic = nullptr;
        return ret;
    }
    return XERROR_NONE;
}

uint32_t InitModule(InstanceHandle *hd) {
    const ModuleConfigs configs = FillConfigs(hd->stride, hd->width, hd->height);
    for (int32_t order = 0; order < kModuleCount; ++order) {
        const ModuleRow &row = ModuleCreatedAt(order);
        // A reference into the record, so the assignment below stores the module in the instance
        // itself.
        XAPI &api = hd->*row.api;
        api = row.create(configs, &hd->fix_buf);
        // A null handle is how a constructor reports failure; the loop stops there and
        // SetupInstance frees both blocks.
        X_CHECK(api.handle != nullptr, row.failure_text, XERROR_HANDLE);
    }
    return XERROR_NONE;
}

uint32_t ReleaseModule(XAPI *api) {
    if (api == nullptr) return XERROR_PARAM;
    // A record left zeroed by NorbInitAtForm is refused here, so destroy is never called through a
    // null pointer.
    if (api->handle == nullptr || api->destroy == nullptr || api->run == nullptr) return XERROR_HANDLE;
    return api->destroy(api);
}
