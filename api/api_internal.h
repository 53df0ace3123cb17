// Front-end internals: the instance record, the memory plan, module set-up
// and the frame adapters.
#pragma once

#include "dehaze/dehaze_kernels.h"
#include "denoise/denoise_kernels.h"
#include "filter/filter_kernels.h"
#include "low_light/low_light_kernels.h"
#include "norb.h"
#include "wb/wb_kernels.h"
#include "xapi.h"
#include "xcpu.h"
#include "xmode.h"

// The kernel records of one instance, all of one form; the adapters hand
// them to the modules in their run parameters.
struct InstanceKernels {
    FilterKernels filter;
    DehazeKernels dehaze;
    DenoiseKernels denoise;
    LowLightKernels low_light;
    WBKernels wb;
};
// Fills every record at `form` (its best entries at or below it).
void InitInstanceKernels(InstanceKernels *k, SimdForm form);

// The instance record behind a host's handle.
struct InstanceHandle {
    int32_t stride[3];
    int32_t width[3];
    int32_t height[3];
    XMem fix_buf;
    XMem dynamic_mem;
    void *ptr_fix;
    void *ptr_dynamic;
    XAPI dehaze_api;
    XAPI denoise_api;
    XAPI hdr_api;
    XAPI low_light_api;
    XAPI white_balance_api;
    SimdForm form;  // the kernel form of every record below
    InstanceKernels kernels;
    XCallReport last_call;  // what the last NORB_Process did (reset before each call)
};

// NORB_Init with the kernel form given instead of chosen (not exported):
// NORB_Init calls it with the form NORB_SIMD and the processor give; tests and
// benchmarks open instances of every form in one process with it. A form the
// processor lacks becomes the best one it has below it.
uint32_t NorbInitAtForm(InstanceHandle **hd_ptr, const InstanceConfig *config, SimdForm form);

// Heap blocks aligned to 16 bytes, with the heap address stored just before
// the returned address. AlignedAlloc consumes n + kXCarveOverhead bytes.
void *AlignedAlloc(int32_t n);
void AlignedFree(void *p);

// Sizes of the fixed and dynamic blocks for a geometry.
struct XMemPlan {
    int64_t fixed;
    int64_t dynamic;
};
XMemPlan PlanMemory(const int32_t stride[3], const int32_t width[3], const int32_t height[3]);

// Plans and obtains the instance's blocks and creates the five modules; on
// failure the blocks obtained here are freed (the caller frees the record).
uint32_t SetupInstance(InstanceHandle *hd);
uint32_t InitModule(InstanceHandle *hd);
uint32_t CheckPlan(const InstanceConfig *config);
uint32_t ReleaseModule(XAPI *api);

struct ModuleConfigs;
typedef uint32_t (*ProcessFn)(InstanceHandle *hd, const ProcessParam *param, const FrameBuffer *buffer);

// The module set: one row per module, indexed by its function type, with its
// place in the documented creation and release orders.
struct ModuleRow {
    int32_t created;   // 0: created first (dehaze, white balance, low light, HDR, denoise)
    int32_t released;  // 0: released first (dehaze, denoise, low light, HDR, white balance)
    XAPI InstanceHandle::*api;
    XMemSize (*mem_size)(const ModuleConfigs &configs);
    XAPI (*create)(const ModuleConfigs &configs, XMem *fix_buf);
    ProcessFn process;         // the frame adapter
    const char *failure_text;  // InitModule's line when the constructor fails
    const char *release_text;  // NORB_Release's progress line
};
constexpr int32_t kModuleCount = NORB_FUNC_TYPE_NUM;
extern const ModuleRow kModules[kModuleCount];
// The row at place `order` of the creation order, or of the release order.
const ModuleRow &ModuleCreatedAt(int32_t order);
const ModuleRow &ModuleReleasedAt(int32_t order);

// The frame adapters.
uint32_t ProcessDehaze(InstanceHandle *hd, const ProcessParam *param, const FrameBuffer *buffer);
uint32_t ProcessDenoise(InstanceHandle *hd, const ProcessParam *param, const FrameBuffer *buffer);
uint32_t ProcessWB(InstanceHandle *hd, const ProcessParam *param, const FrameBuffer *buffer);
uint32_t ProcessLowLight(InstanceHandle *hd, const ProcessParam *param, const FrameBuffer *buffer);
uint32_t ProcessHDR(InstanceHandle *hd, const ProcessParam *param, const FrameBuffer *buffer);

// What every adapter shares: one header per plane over the host's memory...
struct XFramePlanes {
    XMat plane[3];
};
XFramePlanes ApiFramePlanes(const FrameBuffer *buffer);
// ...and running the module, turning a failed run into XERROR_RUN with the
// adapter's "ptr_out != ((void *)0)" line.
uint32_t ApiRunModule(XAPI *api, void *module_param, const char *adapter);
