// The module contract: memory blocks with the aligned-carving rule, the module
// record XAPI, xApiRun, and the checks and operations every module shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xcore/xcore.h"

// A memory block from which pieces are carved.
struct XMem {
    uint8_t *ptr;  // next free byte
    int32_t size;  // bytes left
};

// A module's memory requirement. Computed in 64 bits so that the front end can
// refuse geometries whose sizes do not fit a block before anything is obtained.
struct XMemSize {
    int64_t fixed_size;
    int64_t dynamic_size;
};

// What one carve consumes beyond its n bytes: the stored block address and up
// to 15 bytes of alignment (20 bytes with 4-byte pointers, 24 with 8-byte).
constexpr int32_t kXCarveOverhead = static_cast<int32_t>(16 + sizeof(void *));
// Bytes one work image (xMatCarve of rows x cols) consumes beyond rows*cols:
// the header carve and the pixel carve with its 16 spare bytes.
constexpr int32_t kXMatHeaderCarve = static_cast<int32_t>(sizeof(XMat)) + kXCarveOverhead;
constexpr int32_t kXMatCarveOverhead = kXMatHeaderCarve + 16 + kXCarveOverhead;

// Takes n bytes from `mem`, 16-byte aligned; consumes n + kXCarveOverhead.
// Makes no test against mem->size (CheckMem and the memory plan did).
void *xMemCarve(XMem *mem, int32_t n);
// Undoes the last carve of n bytes.
void xMemGiveBack(XMem *mem, int32_t n);

// Carves an 8-bit work image (header and pixels) of rows x cols, step cols.
XMat *xMatCarve(XMem *mem, int32_t rows, int32_t cols);
// Gives a work image back (pixels, then header).
void xMatGiveBack(XMem *mem, XMat *mat);

struct XAPI;
typedef uint32_t (*XRunFn)(XAPI *api, void *param);
typedef uint32_t (*XDestroyFn)(XAPI *api);

// The module record the front end holds for each module.
struct XAPI {
    void *handle;
    void *param_out;
    XLogCallback log_callback;
    XRunFn run;
    XDestroyFn destroy;
};

// Runs a module; returns its param_out on success, null on failure (after the
// run-failure line through the record's own callback).
void *xApiRun(XAPI *api, void *param);

// Region of interest of the run parameters (same layout as the public one).
typedef NORB_Rect XRect;

// Every module handle record starts with its key.
struct XHandleHead {
    uint32_t handle_key;
};

// Counts one more run in a handle's frame_count; a stream that runs for
// years stops at the largest count instead of overflowing.
inline void xCountFrame(int32_t *frame_count) {
    if (*frame_count < INT32_MAX) ++*frame_count;
}

// ---------------------------------------------------------------------------
// Checks shared by every module; each reports in the module's own file.

// The module record and its handle, with the module's key and key text.
uint32_t xCheckXAPI(const XAPI *api, uint32_t key, const char *key_text, const char *file);
// The fixed block holds at least fixed_size bytes.
uint32_t xCheckMem(const XMem *fix_mem, int64_t fixed_size, const char *file);
// No field of the region is negative and it ends inside width x height.
uint32_t xCheckRoi(const XRect *roi, int32_t width, int32_t height, const char *file);

// The frame-size checks of the modules' configurations (dehaze, low light,
// denoise), with the limits of norb.h.
#define X_MODULE_WIDTH_TEXT  "(width >= 176) && (width <= " X_TEXT_OF(NORB_MAX_WIDTH) ")"
#define X_MODULE_HEIGHT_TEXT "(height >= 144) && (height <= " X_TEXT_OF(NORB_MAX_HEIGHT) ")"

// The handle of a module record (after a successful check).
template <class Handle>
inline Handle *xHandleOf(const XAPI *api) {
    return static_cast<Handle *>(api->handle);
}

// The shared shape of every module. A module describes itself in a traits
// record M with:
//   using Config, Handle, Param;
//   static constexpr uint32_t kKey;           handle key
//   static constexpr const char *kKeyText;    "handle->handle_key == 0x..."
//   static constexpr const char *kFile;       its interface source file
//   static constexpr const char *kCreateName; "Dehaze_CreateModule"
//   static XMemSize MemSize(const Config &);
//   static uint32_t CheckParamConfig(const Config *);   (kHasConfigCheck)
//   static uint32_t CreateHandle(const Config *, XMem *, Handle **);
//   static constexpr const char *kCreateHandleText;  null when it cannot fail
//   static void Banner();
//   static uint32_t CheckParamRun(Param *, XAPI *);   (after xCheckXAPI)
//   static uint32_t Process(Handle *, Param *);
template <class M>
struct XModule {
    using Config = typename M::Config;
    using Handle = typename M::Handle;
    using Param = typename M::Param;

    static uint32_t CheckMem(const Config *config, const XMem *fix_buf) {
        return xCheckMem(fix_buf, M::MemSize(*config).fixed_size, M::kFile);
    }

    static XAPI Create(const Config *config, XMem *fix_buf) {
        XAPI api{};
        xSetLog(config->log_callback, config->log_level);
        if constexpr (M::kHasConfigCheck) {
            X_CHECK_AT(XERROR_NONE == M::CheckParamConfig(config), "XERROR_NONE == CheckParamConfig(config)", api,
                       M::kCreateName, M::kFile);
        }
        X_CHECK_AT(XERROR_NONE == CheckMem(config, fix_buf), "XERROR_NONE == CheckMem(config, fix_buf)", api,
                   M::kCreateName, M::kFile);
        Handle *handle = nullptr;
        const uint32_t made = M::CreateHandle(config, fix_buf, &handle);
        if (M::kCreateHandleText != nullptr) {
            X_CHECK_AT(XERROR_NONE == made, M::kCreateHandleText, api, M::kCreateName, M::kFile);
        }
        M::Banner();
        api.handle = handle;
        api.param_out = &handle->out_area;
        api.log_callback = config->log_callback;
        api.run = &Run;
        api.destroy = &Destroy;
        return api;
    }

    static uint32_t CheckXAPI(const XAPI *api) { return xCheckXAPI(api, M::kKey, M::kKeyText, M::kFile); }

    static uint32_t Run(XAPI *api, void *param) {
        Param *p = static_cast<Param *>(param);
        const uint32_t ret = M::CheckParamRun(p, api);
        if (ret != XERROR_NONE) return ret;
        return M::Process(xHandleOf<Handle>(api), p);
    }

    static uint32_t Destroy(XAPI *api) {
        const uint32_t ret = CheckXAPI(api);
        if (ret != XERROR_NONE) return ret;
        *api = XAPI{};
        return XERROR_NONE;
    }
};

// Carves a handle record of type Handle from the fixed block. Its size in
// the block is at least `floor` bytes (the record size the memory formulas
// were written for), or the real record size when that is larger.
template <class Handle>
inline Handle *xCarveHandle(XMem *fix_buf, int32_t floor) {
    const int32_t n = static_cast<int32_t>(sizeof(Handle)) > floor ? static_cast<int32_t>(sizeof(Handle)) : floor;
    return static_cast<Handle *>(xMemCarve(fix_buf, n));
}

// Bytes the fixed block gives a handle record of `floor` bytes or more,
// carve overhead included.
template <class Handle>
constexpr int64_t xHandleCarveSize(int32_t floor) {
    return (static_cast<int64_t>(sizeof(Handle)) > floor ? static_cast<int64_t>(sizeof(Handle)) : floor) +
           kXCarveOverhead;
}
