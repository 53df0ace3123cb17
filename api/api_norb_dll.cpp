// The three exported functions: instance set-up, frame dispatch and release.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "api/api_internal.h"
#include "api/api_registry.h"

namespace {
constexpr const char *kXFile = "api/api_norb_dll.cpp";

// Geometry the memory plan and the modules can rely on: no negative size, no
// plane whose rows overlap, and every plane addressable with 32-bit offsets.
uint32_t CheckGeometry(const InstanceConfig *config) {
    for (int i = 0; i < 3; ++i) {
        // Zero passes, so an unused plane may be given as all zeros; with width 0, stride 0 also
        // meets the next check.
        X_CHECK(config->width[i] >= 0 && config->height[i] >= 0 && config->stride[i] >= 0,
                "config->width[i] >= 0 && config->height[i] >= 0 && config->stride[i] >= 0", XERROR_SIZE);
        X_CHECK(config->stride[i] >= config->width[i], "config->stride[i] >= config->width[i]", XERROR_SIZE);
    }
    return XERROR_NONE;
}
}  // namespace

void *AlignedAlloc(int32_t n) {
    // The heap block carries the alignment slack and the stored address;
    // a size whose total would not fit in 32 bits is refused like a full heap.
    if (n < 0 || n > INT32_MAX - kXCarveOverhead) return nullptr;
    // The guard above keeps n + kXCarveOverhead within int32_t, which the XMem size below relies
    // on as well.
    uint8_t *block = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(n) + kXCarveOverhead));
    if (block == nullptr) return nullptr;
    XMem mem{block, n + kXCarveOverhead};
    // The carved address lies inside the block and is not what malloc returned, so it must be
    // freed with AlignedFree, never with free.
    void *p = xMemCarve(&mem, n);
    return p;
}

void AlignedFree(void *p) {
    if (p == nullptr) return;
    void *block;
    // Reads back the heap address stored in the pointer-sized bytes before p. A p that did not
    // come from AlignedAlloc would yield a meaningless address.
    std::memcpy(&block, static_cast<uint8_t *>(p) - sizeof(void *), sizeof(block));
    std::free(block);
}

extern "C" NORB_EXPORT uint32_t NORB_CALL NORB_Init(InstanceHandle **hd_ptr, const InstanceConfig *config) {
    return NorbInitAtForm(hd_ptr, config, SimdFormOfEnvironment());
}

// Its lines name the exported function, as the host knows it.
uint32_t NorbInitAtForm(InstanceHandle **hd_ptr, const InstanceConfig *config, SimdForm form) {
    static constexpr const char *kInitName = "NORB_Init";
    X_CHECK_AT(hd_ptr != nullptr, "hd_ptr != ((void *)0)", XERROR_PARAM, kInitName, kXFile);
    X_CHECK_AT(config != nullptr, "config != ((void *)0)", XERROR_PARAM, kInitName, kXFile);
    // A handle that is not a live instance is no instance: it is neither
    // released nor looked at.
    const ApiInstanceState old = ApiInstanceStateOf(*hd_ptr);
    X_CHECK_AT(old != ApiInstanceState::kBusy, "hd is not inside another call", XERROR_HANDLE, kInitName, kXFile);
    // The old instance is released before the new configuration is checked. If a later check
    // fails, the host is left with a null handle and not with its old instance.
    if (old == ApiInstanceState::kIdle) {
        xLogLong(2, "ReInit NORB before NORB_Release", kInitName, kXFile, __LINE__);
        const uint32_t ret = NORB_Release(hd_ptr);
        if (ret != XERROR_NONE) return ret;
    }
    // The log is set up after the old instance is gone and before the size checks, so that their
    // failures go to the log file.
    xSetLog(LogToFile, 1);
    xLogFileTruncate();
    xMessage(0, "NORB version v1.0.3  compiled at %s %s", xBuildDate(), xBuildTime());
    X_CHECK_AT(config->width[0] <= NORB_MAX_WIDTH, "config->width[0] <= " X_TEXT_OF(NORB_MAX_WIDTH), XERROR_SIZE,
               kInitName, kXFile);
    X_CHECK_AT(config->height[0] <= NORB_MAX_HEIGHT, "config->height[0] <= " X_TEXT_OF(NORB_MAX_HEIGHT), XERROR_SIZE,
               kInitName, kXFile);
    // The two low bits must be clear, which makes the width a multiple of 4: 640 passes, 642
    // leaves 2 and is refused.
    X_CHECK_AT((config->width[0] & 0x3) == 0, "(config->width[0] & 0x3) == 0", XERROR_SIZE, kInitName, kXFile);
    const uint32_t geometry = CheckGeometry(config);
    if (geometry != XERROR_NONE) return geometry;
    // The plan is checked only after CheckGeometry has passed, because it relies on sizes and
    // strides that make sense.
    const uint32_t plan = CheckPlan(config);
    if (plan != XERROR_NONE) return plan;
    // The slot is claimed before any memory is obtained. On each early return below, its
    // destructor gives the slot back.
    ApiInstanceSlot slot;
    static_assert(kApiRegistrySlots == 1024, "the check text names the limit");
    X_CHECK_AT(slot.claimed(), "live instances < 1024", XERROR_HANDLE, kInitName, kXFile);
    InstanceHandle *hd = static_cast<InstanceHandle *>(AlignedAlloc(static_cast<int32_t>(sizeof(InstanceHandle))));
    X_CHECK_AT(hd != nullptr, "hd != ((void *)0)", XERROR_HANDLE, kInitName, kXFile);
    // Must come before any field is set, since it would wipe them. It also gives SetupInstance
    // null block pointers to start from.
    std::memset(hd, 0, sizeof(*hd));
    for (int i = 0; i < 3; ++i) {
        hd->stride[i] = config->stride[i];
        hd->width[i] = config->width[i];
        hd->height[i] = config->height[i];
    }
    xCallReportReset(&hd->last_call);
    hd->form = SimdBestUpTo(form);
    InitInstanceKernels(&hd->kernels, hd->form);
    const uint32_t ret = SetupInstance(hd);
    if (ret != XERROR_NONE) {
        // SetupInstance has already freed its own blocks, so only the record is left to free.
        // *hd_ptr is not given the failed instance.
        AlignedFree(hd);
        return ret;
    }
    // Filling the slot makes the instance enterable, so it waits until the modules exist, and the
    // host gets the handle only afterwards.
    slot.Fill(hd);
    *hd_ptr = hd;
    X_PROGRESS("NORB init returned success");
    return XERROR_NONE;
}

extern "C" NORB_EXPORT uint32_t NORB_CALL NORB_Process(InstanceHandle *hd, const ProcessParam *param,
                                                       const FrameBuffer *buffer) {
    X_CHECK(param != nullptr, "param != ((void *)0)", XERROR_PARAM);
    X_CHECK(buffer != nullptr, "buffer != ((void *)0)", XERROR_PARAM);
    // These tighter limits apply to the buffer of a call with video_mode 1, so an instance may be
    // opened at a size that this mode then refuses.
    if (param->video_mode == 1) {
        X_CHECK(buffer->width[0] <= NORB_MAX_VIDEO_WIDTH, "buffer->width[0] <= " X_TEXT_OF(NORB_MAX_VIDEO_WIDTH),
                XERROR_SIZE);
        X_CHECK(buffer->height[0] <= NORB_MAX_VIDEO_HEIGHT, "buffer->height[0] <= " X_TEXT_OF(NORB_MAX_VIDEO_HEIGHT),
                XERROR_SIZE);
    }
    X_CHECK(hd != nullptr, "hd != ((void *)0)", XERROR_HANDLE);
    // Holds the instance until this function returns by any path; the destructor then makes it
    // idle again. A second call made meanwhile finds it busy and gets XERROR_HANDLE without
    // waiting.
    const ApiInstanceEntry entry(hd);
    X_CHECK(entry.found() != ApiInstanceState::kNotLive, "hd is a live instance", XERROR_HANDLE);
    X_CHECK(entry.found() != ApiInstanceState::kBusy, "hd is not inside another call", XERROR_HANDLE);
    X_CHECK((buffer->width[0] & 0x3) == 0, "(buffer->width[0] & 0x3) == 0", XERROR_SIZE);
    // The instance's memory and modules were set up for one geometry, so each plane must match it
    // exactly, stride included. A frame of another size needs another instance.
    for (int i = 0; i < 3; ++i) {
        X_CHECK(hd->width[i] == buffer->width[i], "hd->width[i] == buffer->width[i]", XERROR_SIZE);
        X_CHECK(hd->height[i] == buffer->height[i], "hd->height[i] == buffer->height[i]", XERROR_SIZE);
        X_CHECK(hd->stride[i] == buffer->stride[i], "hd->stride[i] == buffer->stride[i]", XERROR_SIZE);
    }
    // type indexes kModules below, so both ends of its range must be checked first.
    X_CHECK(param->type >= 0 && param->type < NORB_FUNC_TYPE_NUM, "type < NORB_FUNC_TYPE_NUM", XERROR_FUNC_TYPE);
    // A misaligned frame is still processed. Only the luma address is tested: one ending in hex 8
    // warns, one ending in 0 does not.
    if ((reinterpret_cast<uintptr_t>(buffer->ptr[0]) & 0xF) != 0) X_WARNING("input ptr address is not aligned");
    X_PROGRESS("NORB befor main process");
    // Reset before the run, so that a failed call cannot leave the previous call's report behind.
    xCallReportReset(&hd->last_call);
    const uint32_t ret = kModules[param->type].process(hd, param, buffer);
    if (ret != XERROR_NONE) return ret;
    X_PROGRESS("NORB main process returned success");
    return XERROR_NONE;
}

extern "C" NORB_EXPORT uint32_t NORB_CALL NORB_Release(InstanceHandle **hd_ptr) {
    X_PROGRESS("enter NORB_Release");
    X_CHECK(hd_ptr != nullptr, "hd_ptr != ((void *)0)", XERROR_PARAM);
    InstanceHandle *hd = *hd_ptr;
    X_CHECK(hd != nullptr, "hd", XERROR_HANDLE);
    // The entry keeps the slot busy while the modules are taken down, so a NORB_Process on another
    // thread is refused. It is not const because Remove changes it.
    ApiInstanceEntry entry(hd);
    X_CHECK(entry.found() != ApiInstanceState::kNotLive, "hd is a live instance", XERROR_HANDLE);
    X_CHECK(entry.found() != ApiInstanceState::kBusy, "hd is not inside another call", XERROR_HANDLE);
    // The modules go before the memory blocks, since they were created over the fixed block.
    for (int32_t order = 0; order < kModuleCount; ++order) {
        const ModuleRow &row = ModuleReleasedAt(order);
        X_PROGRESS(row.release_text);
        const uint32_t ret = ReleaseModule(&(hd->*row.api));
        // Leaving here skips Remove, so the entry's destructor turns the instance idle again; it
        // stays live, with its blocks and the host's handle kept.
        if (ret != XERROR_NONE) return ret;
    }
    // No call can reach the instance from here on.
    entry.Remove();
    // After Remove the entry no longer holds an index, so its destructor leaves the slot alone.
    // Another NORB_Init may already have claimed it.
    X_PROGRESS("release ptr_fix");
    AlignedFree(hd->ptr_fix);
    hd->ptr_fix = nullptr;
    X_PROGRESS("release ptr_dynamic");
    AlignedFree(hd->ptr_dynamic);
    hd->ptr_dynamic = nullptr;
    X_PROGRESS("release handle");
    // The record goes last because it holds the two block pointers freed above.
    AlignedFree(hd);
    *hd_ptr = nullptr;
    X_PROGRESS("NORB Release Success");
    return XERROR_NONE;
}
