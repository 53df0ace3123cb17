// HDR module interface: memory requirement, constructor and run checks.
#include "hdr/hdr_api.h"

#include "hdr/hdr_maincall.h"

namespace {
// Plans the HDR module's memory, builds its handle and guards its runs. Hdr_MemSize asks for a
// fixed block that holds the handle and the reserved plane, and a dynamic block for the work image
// of a frame. HdrModule plugs these functions into the XModule template, and Hdr_CreateHandle
// carves the fixed block in the order its size was summed. CheckParamRun has to pass before
// Process, because HdrProcess uses the planes and the region without testing them again.
constexpr const char *kXFile = "hdr/hdr_api.cpp";

// The handle record as the fixed-size figure counts it.
constexpr int32_t kHdrHandleBytes = 88;
// What the front end reserves per frame beyond the region's pixels; the run
// carves one work image of the region's size.
constexpr int64_t kHdrDynamicSlack = 360;
// Hdr_MemSize adds the slack to width * height, so even a region as large as the frame leaves room
// for the carve's own overhead. If that overhead grows past the slack, the build stops here.
static_assert(kXMatCarveOverhead <= kHdrDynamicSlack, "the work image fits the planned dynamic block");

// Bytes of the reserved plane: 4 * width * height.
int64_t ReservedPlaneBytes(const HdrConfig &config) { return 4 * static_cast<int64_t>(config.width) * config.height; }

// Policy class for XModule with static members only; what lasts between frames is kept in
// HdrHandle.
struct HdrModule {
    using Config = HdrConfig;
    using Handle = HdrHandle;
    using Param = HdrParam;
    static constexpr uint32_t kKey = kHdrHandleKey;
    static constexpr const char *kKeyText = "handle->handle_key == 0x1245CDAD";
    static constexpr const char *kFile = kXFile;
    static constexpr const char *kCreateName = "Hdr_CreateModule";
    static constexpr bool kHasConfigCheck = false;
    static constexpr const char *kCreateHandleText = "XERROR_NONE == Hdr_CreateHandle(config,fix_buf,&handle)";

    static XMemSize MemSize(const Config &config) { return Hdr_MemSize(config); }
    static uint32_t CheckParamConfig(const Config *) { return XERROR_NONE; }
    static uint32_t CreateHandle(const Config *config, XMem *fix_buf, Handle **out);

    static void Banner() { xMessage(0, "hdr version : %s %s %s", "v1.0.2", xBuildDate(), xBuildTime()); }

    static uint32_t CheckParamRun(Param *param, XAPI *api);

    static uint32_t Process(Handle *handle, Param *param) { return HdrProcess(handle, param); }
};

uint32_t Hdr_CreateHandle(const HdrConfig *config, XMem *fix_buf, HdrHandle **out) {
    HdrHandle *handle = xCarveHandle<HdrHandle>(fix_buf, kHdrHandleBytes);
    handle->handle_key = kHdrHandleKey;
    // HdrProcess passes this count on as n, and 0 makes the first frame set the dark decision and
    // stretch levels directly instead of smoothing them from the zeros stored here.
    handle->frame_count = 0;
    handle->tone_key = 0.0;
    handle->tone_white = 0.0;
    handle->dark_scene = 0;
    handle->dark_switch_count = 0;
    handle->stretch_low = 0;
    handle->stretch_high = 0;
    // Stored by value, so later runs read the size and switches from the handle and not from the
    // caller's struct.
    handle->config = *config;
    // Empties the window and clears has_prev but leaves prev unset; HdrSteadyProcess tests
    // has_prev before it compares prev with a new frame.
    HdrSteadyRestart(&handle->steady);
    handle->out_area[0] = handle->out_area[1] = handle->out_area[2] = 0;
    // CheckMem has tested the block, so the size fits 32 bits.
    handle->reserved_plane = static_cast<uint8_t *>(
        xMemCarve(fix_buf, static_cast<int32_t>(ReservedPlaneBytes(*config))));
    *out = handle;
    return XERROR_NONE;
}

uint32_t HdrModule::CreateHandle(const Config *config, XMem *fix_buf, Handle **out) {
    return Hdr_CreateHandle(config, fix_buf, out);
}

uint32_t HdrModule::CheckParamRun(Param *param, XAPI *api) {
    // This comes first because the handle behind api is read below for its configured size.
    const uint32_t ret = XModule<HdrModule>::CheckXAPI(api);
    if (ret != XERROR_NONE) return ret;
    const HdrHandle *handle = xHandleOf<HdrHandle>(api);
    X_CHECK(param != nullptr, "param != ((void *)0)", XERROR_PARAM);
    X_CHECK(param->dynamic_mem != nullptr, "param->dynamic_mem != ((void *)0)", XERROR_PARAM);
    X_CHECK(param->img_y != nullptr, "param->img_y != ((void *)0)", XERROR_PARAM);
    X_CHECK(param->scale > 0, "param->scale > 0", XERROR_PARAM);
    X_CHECK(param->user_style >= 0, "param->user_style>=0", XERROR_PARAM);
    if (param->own.on != 0) {
        // The steady mode takes scale as its strength: 5 aims at a middle grey of 0.47, 10 at 0.47
        // * 1.12^5, about 0.83.
        X_CHECK(param->scale <= kHdrSteadyStrengthMax, "param->scale <= 10 (the steady mode's strength is 1 to 10)",
                XERROR_PARAM);
        X_CHECK(param->own.level == 0, "param->own.level == 0 (the steady mode takes no level)", XERROR_PARAM);
    }
    // Tests the region against the configured size, from which the dynamic block was planned; the
    // plane's own size is tested separately below.
    const uint32_t roi_ret = xCheckRoi(&param->roi, handle->config.width, handle->config.height, kXFile);
    if (roi_ret != XERROR_NONE) return roi_ret;

    // The statistics read the whole luma plane and the mapping writes the
    // region of it: the plane must exist, its rows must not overlap, and it
    // must hold the region.
    const XRect *roi = &param->roi;
    const XMat *y = param->img_y;
    X_CHECK(y->data.ptr != nullptr, "param->img_y->data.ptr != ((void *)0)", XERROR_PARAM);
    X_CHECK(y->step >= y->cols, "param->img_y->step >= param->img_y->cols", XERROR_PARAM);
    // The sums are taken in 64 bits so they cannot wrap. With x 16 and width 176 the plane needs
    // at least 192 columns.
    X_CHECK(
        static_cast<int64_t>(roi->x) + roi->width <= y->cols && static_cast<int64_t>(roi->y) + roi->height <= y->rows,
        "roi->x + roi->width <= param->img_y->cols && roi->y + roi->height <= param->img_y->rows", XERROR_PARAM);

    // The saturation step changes the halved region of both chroma planes.
    const XMat *u = param->img_u;
    const XMat *v = param->img_v;
    if (handle->config.enable_saturation == 0 || u == nullptr || v == nullptr) return XERROR_NONE;
    X_CHECK(u->data.ptr != nullptr && v->data.ptr != nullptr,
            "param->img_u->data.ptr != ((void *)0) && param->img_v->data.ptr != ((void *)0)", XERROR_PARAM);
    X_CHECK(u->step >= u->cols && v->step >= v->cols,
            "param->img_u->step >= param->img_u->cols && param->img_v->step >= param->img_v->cols", XERROR_PARAM);
    // Each value is halved on its own, just as the pipeline cuts its chroma sub-images. With x 3
    // and width 5 the region ends at column 1 + 2 = 3, whereas (3 + 5) >> 1 would give 4.
    const int32_t cx = roi->x >> 1;
    const int32_t cy = roi->y >> 1;
    const int32_t cw = roi->width >> 1;
    const int32_t ch = roi->height >> 1;
    // Two halved 32-bit values always add up within 32 bits, so no widening is needed here.
    X_CHECK(cx + cw <= u->cols && cy + ch <= u->rows,
            "(roi->x >> 1) + (roi->width >> 1) <= param->img_u->cols && "
            "(roi->y >> 1) + (roi->height >> 1) <= param->img_u->rows",
            XERROR_PARAM);
    X_CHECK(cx + cw <= v->cols && cy + ch <= v->rows,
            "(roi->x >> 1) + (roi->width >> 1) <= param->img_v->cols && "
            "(roi->y >> 1) + (roi->height >> 1) <= param->img_v->rows",
            XERROR_PARAM);
    return XERROR_NONE;
}
}  // namespace

// For 1920 x 1080 the reserved plane takes 8294400 bytes of the fixed block, and the dynamic block
// is 2073600 + 360 = 2073960 bytes.
XMemSize Hdr_MemSize(const HdrConfig &config) {
    return XMemSize{xHandleCarveSize<HdrHandle>(kHdrHandleBytes) + ReservedPlaneBytes(config) + kXCarveOverhead,
                    static_cast<int64_t>(config.width) * config.height + kHdrDynamicSlack};
}

XAPI Hdr_CreateModule(const HdrConfig *config, XMem *fix_buf) { return XModule<HdrModule>::Create(config, fix_buf); }
