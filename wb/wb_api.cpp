// White-balance module interface: memory, constructor and run checks.
#include "wb/wb_api.h"

namespace {
constexpr const char *kXFile = "wb/wb_api.cpp";

// The handle record as the fixed-size figure counts it.
constexpr int32_t kWBHandleBytes = 36;

// The types, constants and static hooks with which XModule is instantiated for white balance. The
// functions hold no state of their own: whatever lasts from one frame to the next lives in the
// handle.
struct WBModule {
    using Config = WBConfig;
    using Handle = WBHandle;
    using Param = WBParam;
    static constexpr uint32_t kKey = kWBHandleKey;
    // Repeats the value of kWBHandleKey as text, so the two must change together.
    static constexpr const char *kKeyText = "handle->handle_key == 0xDE453FDB";
    static constexpr const char *kFile = kXFile;
    static constexpr const char *kCreateName = "WB_CreateModule";
    static constexpr bool kHasConfigCheck = false;
    static constexpr const char *kCreateHandleText = nullptr;

    static XMemSize MemSize(const Config &config) { return WB_MemSize(config); }
    static uint32_t CheckParamConfig(const Config *) { return XERROR_NONE; }

    static uint32_t CreateHandle(const Config *config, XMem *fix_buf, Handle **out) {
        // The size given here must stay the one WB_MemSize passes to xHandleCarveSize, or the
        // memory asked for and the memory carved no longer agree.
        Handle *handle = xCarveHandle<Handle>(fix_buf, kWBHandleBytes);
        handle->handle_key = kWBHandleKey;
        handle->frame_count = 0;
        // Copied by value: CheckParamRun later compares each frame with this width and height, not
        // with the caller's record.
        handle->config = *config;
        handle->out_area[0] = handle->out_area[1] = handle->out_area[2] = 0;
        WBSteadyRestart(&handle->steady);
        *out = handle;
        return XERROR_NONE;
    }

    static void Banner() { xMessage(0, "wb version : %s %s %s", "v1.0.1", xBuildDate(), xBuildTime()); }

    static uint32_t CheckParamRun(Param *param, XAPI *api);

    static uint32_t Process(Handle *handle, Param *param) {
        // The plain path receives only the parameters, so it carries nothing over between frames;
        // the steady path also gets the state kept in the handle.
        return param->own.on != 0 ? WBSteadyProcess(&handle->steady, param) : WBProcess(param);
    }
};

// The order of the checks matters: the handle is read only after CheckXAPI has accepted the api,
// and each pointer is tested before the checks that look through it.
uint32_t WBModule::CheckParamRun(Param *param, XAPI *api) {
    const uint32_t ret = XModule<WBModule>::CheckXAPI(api);
    if (ret != XERROR_NONE) return ret;
    const WBHandle *handle = xHandleOf<WBHandle>(api);
    const int32_t width = handle->config.width;
    const int32_t height = handle->config.height;
    X_CHECK(param != nullptr, "param != ((void *)0)", XERROR_PARAM);
    X_CHECK(param->dynamic_mem != nullptr, "param->dynamic_mem != ((void *)0)", XERROR_PARAM);
    X_CHECK(param->img_y != nullptr, "param->img_y != ((void *)0)", XERROR_PARAM);
    X_CHECK(param->img_u != nullptr, "param->img_u != ((void *)0)", XERROR_PARAM);
    X_CHECK(param->img_v != nullptr, "param->img_v != ((void *)0)", XERROR_PARAM);
    X_CHECK(width == param->img_y->cols, "width == param->img_y->cols", XERROR_PARAM);
    X_CHECK(height == param->img_y->rows, "height == param->img_y->rows", XERROR_PARAM);
    X_CHECK(param->own.on == 0 || param->own.level == 0, "param->own.level == 0 (the steady mode takes no level)",
            XERROR_PARAM);
    const uint32_t roi_ret = xCheckRoi(&param->roi, width, height, kXFile);
    if (roi_ret != XERROR_NONE) return roi_ret;
    // The statistics read the luma at twice every U coordinate and the V
    // sample beside it; the correction writes the halved region of both.
    const XMat *u = param->img_u;
    const XMat *v = param->img_v;
    const XRect *roi = &param->roi;
    X_CHECK(param->img_y->data.ptr != nullptr && u->data.ptr != nullptr && v->data.ptr != nullptr,
            "param->img_y->data.ptr && param->img_u->data.ptr && param->img_v->data.ptr", XERROR_PARAM);
    // The sums read luma row 2 * r for chroma row r. With a height of 5, at most 3 chroma rows
    // pass, and the last one reads luma row 4, which still exists.
    X_CHECK(u->cols <= (width + 1) / 2 && u->rows <= (height + 1) / 2,
            "param->img_u->cols <= (width + 1) / 2 && param->img_u->rows <= (height + 1) / 2", XERROR_PARAM);
    // V is walked with the row and column counts of U, so it may be larger but not smaller.
    X_CHECK(v->cols >= u->cols && v->rows >= u->rows,
            "param->img_v->cols >= param->img_u->cols && param->img_v->rows >= param->img_u->rows", XERROR_PARAM);
    // A region inside the luma can still leave a small chroma plane: with 3 U columns, x = 2 and
    // width = 6 give 1 + 3 = 4 and are refused. Position and size are halved separately, just as
    // WBProcess does for its sub-matrices.
    X_CHECK((roi->x >> 1) + (roi->width >> 1) <= u->cols && (roi->y >> 1) + (roi->height >> 1) <= u->rows,
            "(roi->x >> 1) + (roi->width >> 1) <= param->img_u->cols && "
            "(roi->y >> 1) + (roi->height >> 1) <= param->img_u->rows",
            XERROR_PARAM);
    return XERROR_NONE;
}
}  // namespace

XMemSize WB_MemSize(const WBConfig &config) {
    // The cast comes before the product, so a large frame is multiplied in 64 bits. 1920 x 1080
    // gives 2073600 + 104 = 2073704.
    return XMemSize{xHandleCarveSize<WBHandle>(kWBHandleBytes),
                    static_cast<int64_t>(config.width) * config.height + 104};
}

XAPI WB_CreateModule(const WBConfig *config, XMem *fix_buf) { return XModule<WBModule>::Create(config, fix_buf); }
