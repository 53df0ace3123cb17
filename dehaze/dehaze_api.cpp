// Dehaze module interface: memory requirement, constructor and run checks.
#include "dehaze/dehaze_api.h"

#include "filter/filter.h"

namespace {
constexpr const char *kXFile = "dehaze/dehaze_api.cpp";

// The handle record as the fixed-size figure counts it (a larger real
// record raises the figure by the difference).
constexpr int32_t kDehazeHandleBytes = 84;
// What the memory plan reserves for one run beyond 4 * S * H bytes. A run
// needs the work-image overhead and the 15 bytes the guided filter's scratch
// area takes beyond 3 * S * H.
constexpr int64_t kDehazeDynamicReserve = 360;
static_assert(kXMatCarveOverhead + FilterScratchBytes(0, 0) <= kDehazeDynamicReserve,
              "a run's carves fit the dynamic reserve");

int64_t CoefElements(const DehazeConfig &config) { return static_cast<int64_t>(config.stride[0]) * config.height[0]; }

struct DehazeModule {
    using Config = DehazeConfig;
    using Handle = DehazeHandle;
    using Param = DehazeParam;
    static constexpr uint32_t kKey = kDehazeHandleKey;
    static constexpr const char *kKeyText = "handle->handle_key == 0x1245CDAB";
    static constexpr const char *kFile = kXFile;
    static constexpr const char *kCreateName = "Dehaze_CreateModule";
    static constexpr bool kHasConfigCheck = true;
    static constexpr const char *kCreateHandleText = "XERROR_NONE == Dehaze_CreateHandle(config,fix_buf,&handle)";

    static XMemSize MemSize(const Config &config) { return Dehaze_MemSize(config); }
    static uint32_t CheckParamConfig(const Config *config);
    static uint32_t CreateHandle(const Config *config, XMem *fix_buf, Handle **out) {
        return Dehaze_CreateHandle(config, fix_buf, out);
    }
    static void Banner() { xMessage(0, "dehaze verion : %s : %s : %s", "v1.0.0", xBuildDate(), xBuildTime()); }
    static uint32_t CheckParamRun(Param *param, XAPI *api);
    static uint32_t Process(Handle *handle, Param *param);

    // Carves the handle, then coef, then itg. Cannot fail: CheckMem has
    // tested the block's size.
    static uint32_t Dehaze_CreateHandle(const Config *config, XMem *fix_buf, Handle **out);
};

uint32_t DehazeModule::CheckParamConfig(const Config *config) {
    const int32_t width = config->width[0];
    const int32_t height = config->height[0];
    X_CHECK((width >= 176) && (width <= NORB_MAX_WIDTH), X_MODULE_WIDTH_TEXT, XERROR_PARAM);
    X_CHECK((height >= 144) && (height <= NORB_MAX_HEIGHT), X_MODULE_HEIGHT_TEXT, XERROR_PARAM);
    X_CHECK(!(width & 0x3), "!(width & 0x3)", XERROR_PARAM);
    X_CHECK(config->r >= 8 && config->r <= 32, "config->r >= 8 && config->r <= 32", XERROR_PARAM);
    X_CHECK(config->eps > 0, "config->eps > 0", XERROR_PARAM);
    // The filter and the blend address the luma plane with its stride: rows
    // narrower than the picture would put the region's pixels outside it,
    // and a negative stride would make the memory figures meaningless.
    X_CHECK(config->stride[0] >= width, "config->stride[0] >= width", XERROR_PARAM);
    return XERROR_NONE;
}

uint32_t DehazeModule::Dehaze_CreateHandle(const Config *config, XMem *fix_buf, Handle **out) {
    Handle *handle = xCarveHandle<Handle>(fix_buf, kDehazeHandleBytes);
    int32_t *coef = static_cast<int32_t *>(
        xMemCarve(fix_buf, static_cast<int32_t>(CoefElements(*config) * sizeof(int32_t))));
    int32_t *itg = static_cast<int32_t *>(
        xMemCarve(fix_buf, static_cast<int32_t>(Dehaze_ItgElements(*config) * sizeof(int32_t))));
    handle->config = *config;
    handle->coef = coef;
    handle->itg = itg;
    handle->frame_count = 0;
    handle->own.scene.Restart();
    handle->own.has_prev = 0;
    handle->own.filter_w = 0;
    handle->own.filter_h = 0;
    handle->own.unused = 0;
    handle->handle_key = kKey;
    *out = handle;
    return XERROR_NONE;
}

uint32_t DehazeModule::CheckParamRun(Param *param, XAPI *api) {
    const uint32_t ret = XModule<DehazeModule>::CheckXAPI(api);
    if (ret != XERROR_NONE) return ret;
    const DehazeHandle *handle = xHandleOf<DehazeHandle>(api);
    const int32_t width = handle->config.width[0];
    const int32_t height = handle->config.height[0];
    const int32_t stride = handle->config.stride[0];
    X_CHECK(param != nullptr, "param != ((void *)0)", XERROR_PARAM);
    X_CHECK(param->dynamic_mem != nullptr, "param->dynamic_mem != ((void *)0)", XERROR_PARAM);
    X_CHECK(param->img_y != nullptr, "param->img_y != ((void *)0)", XERROR_PARAM);
    X_CHECK(!(width & 0xF), "!(width & 0xF)", XERROR_SIZE);
    X_CHECK(!(reinterpret_cast<uintptr_t>(param->img_y->data.ptr) & 0xF),
            "!((unsigned int)(param->img_y->data.ptr) & 0xF)", XERROR_PARAM);
    const uint32_t roi_ret = xCheckRoi(&param->roi, width, height, kXFile);
    if (roi_ret != XERROR_NONE) return roi_ret;
    if (param->own.on) {
        // The own mode takes the host's strength and saturation as given, 0
        // for its defaults.
        X_CHECK(param->strength >= 0 && param->strength <= 5, "param->strength >= 0 && param->strength <= 5",
                XERROR_PARAM);
        X_CHECK(param->own.level >= 0 && param->own.level <= 5, "param->own.level >= 0 && param->own.level <= 5",
                XERROR_PARAM);
    } else {
        X_CHECK(param->scale > 0 && param->scale <= 5.0, "param->scale > 0 && param->scale <= 5.0", XERROR_PARAM);
        X_CHECK(param->scale_satu > 0 && param->scale_satu <= 2.0, "param->scale_satu > 0 && param->scale_satu <= 2.0",
                XERROR_PARAM);
    }
    // The planes must hold what the pipeline touches: the guided filter reads
    // the whole stride x height luma plane, the chroma step writes the halves
    // of the rounded region in U and V.
    X_CHECK(param->img_y->data.ptr != nullptr, "param->img_y->data.ptr != ((void *)0)", XERROR_PARAM);
    X_CHECK(param->img_y->step == stride && param->img_y->rows == height,
            "param->img_y->step == stride && param->img_y->rows == height", XERROR_PARAM);
    X_CHECK(param->img_u != nullptr && param->img_v != nullptr,
            "param->img_u != ((void *)0) && param->img_v != ((void *)0)", XERROR_PARAM);
    const int32_t x = param->roi.x & ~0xF, y = param->roi.y & ~0xF;
    const int32_t w = param->roi.width & ~0xF, h = param->roi.height & ~0xF;
    X_CHECK(xMatHolds(param->img_u, x / 2, y / 2, w / 2, h / 2), "xMatHolds(param->img_u, x / 2, y / 2, w / 2, h / 2)",
            XERROR_PARAM);
    X_CHECK(xMatHolds(param->img_v, x / 2, y / 2, w / 2, h / 2), "xMatHolds(param->img_v, x / 2, y / 2, w / 2, h / 2)",
            XERROR_PARAM);
    return XERROR_NONE;
}

uint32_t DehazeModule::Process(Handle *handle, Param *param) {
    // The blend works in groups of 16 pixels: round the region down to
    // multiples of 16, in the caller's record.
    param->roi.x &= ~0xF;
    param->roi.y &= ~0xF;
    param->roi.width &= ~0xF;
    param->roi.height &= ~0xF;
    return param->own.on ? DehazeOwnProcess(handle, param) : DehazeProcess(handle, param);
}
}  // namespace

int64_t Dehaze_ItgElements(const DehazeConfig &config) {
    return FilterItgElements(config.stride[0], config.height[0], config.r);
}

XMemSize Dehaze_MemSize(const DehazeConfig &config) {
    const int64_t fixed = xHandleCarveSize<DehazeHandle>(kDehazeHandleBytes) +
                          CoefElements(config) * static_cast<int64_t>(sizeof(int32_t)) + kXCarveOverhead +
                          Dehaze_ItgElements(config) * static_cast<int64_t>(sizeof(int32_t)) + kXCarveOverhead;
    // One work image of S x H and the filter's scratch of 3 * S * H + 15.
    const int64_t dynamic = 4 * CoefElements(config) + kDehazeDynamicReserve;
    return XMemSize{fixed, dynamic};
}

XAPI Dehaze_CreateModule(const DehazeConfig *config, XMem *fix_buf) {
    return XModule<DehazeModule>::Create(config, fix_buf);
}
