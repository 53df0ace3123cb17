// Front-end internals: the instance record, the memory plan, module set-up
// and the frame adapters.
#pragma once

#include "norb.h"
#include "xapi.h"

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
};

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
// failure everything obtained here and the instance record are freed.
uint32_t SetupInstance(InstanceHandle *hd);
uint32_t InitModule(InstanceHandle *hd);
uint32_t CheckPlan(const InstanceConfig *config);
uint32_t ReleaseModule(XAPI *api);

// The frame adapters, indexed by function type.
typedef uint32_t (*ProcessFn)(InstanceHandle *hd, const ProcessParam *param, const FrameBuffer *buffer);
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
