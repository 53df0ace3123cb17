// Aligned carving, work images, xApiRun and the checks every module shares.
#include "xapi.h"

#include <cstring>

namespace {
// Treats a memory block as a stack: a carve moves its pointer up and its size down by one amount,
// and a give-back reverses that from the byte count alone, so pieces must return in reverse order
// with the same n. The checks log a failed condition under the calling module's file name and
// return an error code, which xApiRun turns into a null result.
constexpr const char *kXFile = "common/xapi.cpp";
}

void *xMemCarve(XMem *mem, int32_t n) {
    // First 16-byte boundary with room for the old pointer just before it.
    const uintptr_t base = reinterpret_cast<uintptr_t>(mem->ptr);
    // With 8-byte pointers, base 0x1001 gives 0x1010, leaving 0x1008 to 0x100F for the old
    // pointer.
    const uintptr_t aligned = (base + sizeof(void *) + 15) & ~static_cast<uintptr_t>(15);
    uint8_t *q = mem->ptr + (aligned - base);
    uint8_t *old = mem->ptr;
    std::memcpy(q - sizeof(void *), &old, sizeof(old));
    // Charges the full overhead whatever the actual gap, so that xMemGiveBack needs only n.
    mem->ptr += static_cast<std::ptrdiff_t>(n) + kXCarveOverhead;
    mem->size -= n + kXCarveOverhead;
    return q;
}

void xMemGiveBack(XMem *mem, int32_t n) {
    mem->ptr -= static_cast<std::ptrdiff_t>(n) + kXCarveOverhead;
    mem->size += n + kXCarveOverhead;
}

XMat *xMatCarve(XMem *mem, int32_t rows, int32_t cols) {
    XMat *mat = static_cast<XMat *>(xMemCarve(mem, static_cast<int32_t>(sizeof(XMat))));
    mat->type = kXMatType8U;
    mat->rows = rows;
    mat->cols = cols;
    mat->step = cols;
    mat->data.ptr = static_cast<uint8_t *>(xMemCarve(mem, rows * cols + 16));
    return mat;
}

void xMatGiveBack(XMem *mem, XMat *mat) {
    if (mat->data.ptr != nullptr) {
        // Must equal the size xMatCarve asked for, so step and rows may not change in between.
        xMemGiveBack(mem, mat->step * mat->rows + 16);
        mat->data.ptr = nullptr;
    }
    xMemGiveBack(mem, static_cast<int32_t>(sizeof(XMat)));
}

void *xApiRun(XAPI *api, void *param) {
    if (api == nullptr || api->handle == nullptr || api->destroy == nullptr || api->run == nullptr) return nullptr;
    const uint32_t ret = api->run(api, param);
    if (ret == XERROR_NONE) return api->param_out;
    // Uses the record's own callback, since another instance may have replaced the process-wide
    // one.
    xLogLongTo(api->log_callback, 1, "ret==XERROR_NONE", __func__, kXFile, __LINE__);
    return nullptr;
}

uint32_t xCheckXAPI(const XAPI *api, uint32_t key, const char *key_text, const char *file) {
    static constexpr const char *kFunc = "CheckXAPI";
    X_CHECK_AT(api != nullptr && api->run != nullptr && api->destroy != nullptr && api->param_out != nullptr,
               "api != ((void *)0) && api->run != ((void *)0) && api->destroy != ((void *)0) && "
               "api->param_out != ((void *)0)",
               XERROR_PARAM, kFunc, file);
    X_CHECK_AT(api->handle != nullptr, "api->handle != ((void *)0)", XERROR_HANDLE, kFunc, file);
    const XHandleHead *handle = static_cast<const XHandleHead *>(api->handle);
    X_CHECK_AT(handle->handle_key == key, key_text, XERROR_HANDLE, kFunc, file);
    return XERROR_NONE;
}

uint32_t xCheckMem(const XMem *fix_mem, int64_t fixed_size, const char *file) {
    static constexpr const char *kFunc = "CheckMem";
    X_CHECK_AT(fix_mem != nullptr, "fix_mem != ((void *)0)", XERROR_MEMORY, kFunc, file);
    // Compares in 64 bits, so a requirement beyond the int32_t range fails instead of wrapping.
    X_CHECK_AT(fix_mem->size >= fixed_size, "fix_mem->size >= mem_size.fixed_size", XERROR_MEMORY, kFunc, file);
    return XERROR_NONE;
}

uint32_t xCheckRoi(const XRect *roi, int32_t width, int32_t height, const char *file) {
    static constexpr const char *kFunc = "CheckParamRun";
    // The OR has its sign bit set as soon as one field is negative.
    X_CHECK_AT(!((roi->x | roi->y | roi->width | roi->height) < 0),
               "!((roi->x | roi->y | roi->width | roi->height) < 0)", XERROR_PARAM, kFunc, file);
    // Widened first, because x = 2147483647 with width 1 would overflow 32 bits. An empty region
    // at x == width passes.
    X_CHECK_AT(static_cast<int64_t>(roi->x) + roi->width <= width, "roi->x + roi->width <= width", XERROR_PARAM, kFunc,
               file);
    X_CHECK_AT(static_cast<int64_t>(roi->y) + roi->height <= height, "roi->y + roi->height <= height", XERROR_PARAM,
               kFunc, file);
    return XERROR_NONE;
}
