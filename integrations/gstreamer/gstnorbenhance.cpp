// norbenhance: one norb library instance per negotiated geometry, every buffer
// processed in place.
//
// The library wants planes whose strides are the instance's and whose starts
// lie on 16-byte boundaries. The element opens the instance for the layout the
// caps describe (GstVideoInfo), asks upstream for 16-byte-aligned memory in the
// allocation query, and processes a buffer in place when its planes (taken from
// its video meta when it has one) match; any other buffer goes through an
// aligned work frame of the instance's layout and is copied back.
//
// Temporal denoise hands back the previous frame while it filters (see
// ApiDenoiseReturnedPrevious). The element keeps every output buffer's
// timestamps with its own content: it holds one buffer back, writes the
// frame's enhancement into it once the library has handed it back (the tool's
// FrameAligner decides which frame is final), reports that frame of latency in
// the latency query, and pushes the held buffer at end of stream, at a change
// of geometry or when the function changes.
#include "integrations/gstreamer/gstnorbenhance.h"

#include <gst/base/gstbasetransform.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "api/api_stream.h"
#include "norb.h"
#include "tools/cli_options.h"
#include "tools/frame_aligner.h"
#include "tools/frame_geometry.h"
#include "tools/library_log.h"

GST_DEBUG_CATEGORY_STATIC(norb_enhance_debug);
#define GST_CAT_DEFAULT norb_enhance_debug

namespace {

constexpr size_t kAlign = 16;

size_t RoundUp(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }
bool Aligned(const void *p) { return reinterpret_cast<uintptr_t>(p) % kAlign == 0; }

enum {
    PROP_0,
    PROP_FUNCTION,
    PROP_STRENGTH,
    PROP_OPTION,
    PROP_ROI_X,
    PROP_ROI_Y,
    PROP_ROI_WIDTH,
    PROP_ROI_HEIGHT,
    PROP_TEMPORAL,
};

constexpr int32_t kDefaultFunction = NORB_FUNC_TYPE_DEHAZE;

// The library's log, shared by every element of the process: NORB_LOG_FILE
// when the application set it, otherwise a temporary file removed at exit, so
// that no norb.log appears in the application's working directory. Set up
// when the first element starts, not when the plugin is scanned.
const norbtool::LibraryLog &ProcessLog() {
    static norbtool::LibraryLog log;  // its destructor removes a temporary file at exit
    static std::once_flag once;
    std::call_once(once, [] {
        const char *path = std::getenv("NORB_LOG_FILE");
        std::string error;
        if (!log.Setup(path != nullptr ? path : "", &error)) GST_WARNING("library log: %s", error.c_str());
    });
    return log;
}

// What the properties say, read under the object lock once per buffer.
struct Settings {
    const norbtool::FunctionInfo *function = nullptr;
    int32_t strength = 0;
    bool strength_set = false;
    int32_t option = 0;
    bool option_set = false;
    int32_t roi_x = 0;
    int32_t roi_y = 0;
    int32_t roi_width = 0;
    int32_t roi_height = 0;
    bool temporal = true;

    bool HasStrength() const { return function->strength_max > function->strength_min; }
    int32_t Strength() const { return strength_set ? strength : function->strength_default; }
    int32_t Option() const { return option_set ? option : function->option_default; }
    bool TemporalDenoise() const { return function->type == NORB_FUNC_TYPE_DENOISE && temporal; }
};

// Everything the streaming thread owns.
struct Stream {
    GstVideoInfo info;
    bool have_info = false;
    bool gray = false;
    InstanceHandle *hd = nullptr;
    bool fresh = false;  // no frame processed since the instance was opened
    InstanceConfig config = {};
    size_t offset[3] = {0, 0, 0};
    size_t work_bytes = 0;
    std::unique_ptr<uint8_t[]> block;  // the work frame, zeroed, planes 16-byte aligned
    uint8_t *work = nullptr;
    std::unique_ptr<norbtool::FrameAligner> aligner;
    GstBuffer *held = nullptr;  // temporal denoise: the buffer whose frame is not final yet
    ProcessParam last_param = {};
    int64_t frames = 0;

    ~Stream() { Close(); }

    void DropHeld() {
        if (held != nullptr) gst_buffer_unref(held);
        held = nullptr;
        aligner.reset();
    }
    void Close() {
        DropHeld();
        if (hd != nullptr) NORB_Release(&hd);
        hd = nullptr;
        have_info = false;
    }
    int32_t Width() const { return config.width[0]; }
    int32_t Height() const { return config.height[0]; }
};

}  // namespace

struct GstNorbEnhance {
    GstVideoFilter parent;
    Settings *settings;  // guarded by the object lock
    Stream *stream;
    std::atomic<uint64_t> *frame_duration;  // for the latency query; GST_CLOCK_TIME_NONE: unknown
};

struct GstNorbEnhanceClass {
    GstVideoFilterClass parent_class;
};

G_DEFINE_TYPE(GstNorbEnhance, gst_norb_enhance, GST_TYPE_VIDEO_FILTER)

namespace {

GstNorbEnhance *Self(gpointer p) { return reinterpret_cast<GstNorbEnhance *>(p); }

// ---------------------------------------------------------------------------
// The function enumeration, built from the tool's table of functions.

GType FunctionEnumType() {
    static GType type = 0;
    static std::once_flag once;
    std::call_once(once, [] {
        const auto &functions = norbtool::Functions();
        GEnumValue *values = g_new0(GEnumValue, functions.size() + 1);
        for (size_t i = 0; i < functions.size(); ++i) {
            values[i].value = functions[i].type;
            values[i].value_name = functions[i].title;
            values[i].value_nick = functions[i].name;
        }
        type = g_enum_register_static("GstNorbEnhanceFunction", values);
    });
    return type;
}

// ---------------------------------------------------------------------------
// Caps: what the library takes, per function.

GstCaps *CapsFor(const norbtool::FunctionInfo *function) {
    const int32_t m = function != nullptr ? function->width_multiple : 4;
    const int32_t min_width = (norbtool::kMinWidth + m - 1) / m * m;
    const int32_t max_width = NORB_MAX_WIDTH / m * m;
    const bool mono = function == nullptr || function->takes_mono;
    gchar *text = g_strdup_printf(
        "video/x-raw, format = (string) %s, width = (int) [ %d, %d, %d ], height = (int) [ %d, %d ], "
        "framerate = (fraction) [ 0/1, 2147483647/1 ]",
        mono ? "{ I420, GRAY8 }" : "I420", min_width, max_width, m, norbtool::kMinHeight, NORB_MAX_HEIGHT);
    GstCaps *caps = gst_caps_from_string(text);
    g_free(text);
    return caps;
}

Settings Snapshot(GstNorbEnhance *self) {
    GST_OBJECT_LOCK(self);
    Settings s = *self->settings;
    GST_OBJECT_UNLOCK(self);
    return s;
}

// ---------------------------------------------------------------------------
// Errors: the library's code in words and its failed condition from the log.

void PostRefusal(GstNorbEnhance *self, int32_t type, const std::string &what, uint32_t code) {
    const norbtool::LibraryLog &log = ProcessLog();
    const norbtool::FunctionInfo *f = norbtool::FunctionOfType(type);
    const std::string debug = norbtool::DescribeRefusal(what, code, log);
    GST_ELEMENT_ERROR(self, LIBRARY, FAILED,
                      ("norb %s refused %s: %s (%s)", f != nullptr ? f->name : "", what.c_str(),
                       norbtool::ErrorCodeText(code).c_str(), norbtool::ErrorCodeName(code).c_str()),
                      ("%s", debug.c_str()));
}

// The negotiated frames suit the function (the caps ensure it, unless the
// function changed after negotiation).
bool CheckFits(GstNorbEnhance *self, const Settings &s) {
    const Stream &st = *self->stream;
    if (st.gray && !s.function->takes_mono) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                          ("norb %s needs colour, and the stream is luma-only (GRAY8)", s.function->name),
                          ("function changed after negotiation; give it I420 video"));
        return false;
    }
    if (st.Width() % s.function->width_multiple != 0) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                          ("norb %s needs a frame width that is a multiple of %d; the stream is %dx%d",
                           s.function->name, s.function->width_multiple, st.Width(), st.Height()),
                          ("function changed after negotiation"));
        return false;
    }
    return true;
}

ProcessParam MakeParam(const Stream &st, const Settings &s) {
    norbtool::RunRequest request;
    request.function = s.function;
    request.spatial = !s.temporal;
    request.per_frame = !s.temporal;
    ProcessParam p = {};
    p.type = s.function->type;
    p.roi.x = s.roi_x;
    p.roi.y = s.roi_y;
    p.roi.width = s.roi_width != 0 ? s.roi_width : st.Width() - s.roi_x;
    p.roi.height = s.roi_height != 0 ? s.roi_height : st.Height() - s.roi_y;
    p.video_mode = norbtool::VideoModeFor(request, st.Width(), st.Height());
    p.strength = s.HasStrength() ? s.Strength() : 0;
    p.option = s.function->option_name != nullptr ? s.Option() : 0;
    return p;
}

// HDR takes luma-only frames as such; the other functions get neutral chroma
// from the work frame.
bool LumaOnlyCall(const Stream &st, const ProcessParam &p) { return st.gray && p.type == NORB_FUNC_TYPE_HDR; }

FrameBuffer WorkBuffer(const Stream &st, const ProcessParam &p) {
    FrameBuffer fb = {};
    fb.color = LumaOnlyCall(st, p) ? NORB_COLOR_SPACE_Y : NORB_COLOR_SPACE_YUV420P;
    for (int i = 0; i < 3; ++i) {
        fb.ptr[i] = st.work + st.offset[i];
        fb.stride[i] = st.config.stride[i];
        fb.width[i] = st.config.width[i];
        fb.height[i] = st.config.height[i];
    }
    return fb;
}

// The mapped frame itself, when its planes are what the instance expects.
bool DirectBuffer(const Stream &st, const ProcessParam &p, GstVideoFrame *frame, FrameBuffer *fb) {
    const bool luma_only = LumaOnlyCall(st, p);
    if (st.gray && !luma_only) return false;
    const int planes = st.gray ? 1 : 3;
    for (int i = 0; i < planes; ++i) {
        if (GST_VIDEO_FRAME_PLANE_STRIDE(frame, i) != st.config.stride[i] ||
            !Aligned(GST_VIDEO_FRAME_PLANE_DATA(frame, i)))
            return false;
    }
    *fb = WorkBuffer(st, p);
    for (int i = 0; i < 3; ++i)
        fb->ptr[i] = i < planes ? static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(frame, i)) : nullptr;
    return true;
}

void CopyPlane(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int width, int rows) {
    for (int r = 0; r < rows; ++r)
        std::memcpy(dst + static_cast<ptrdiff_t>(r) * dst_stride, src + static_cast<ptrdiff_t>(r) * src_stride,
                    static_cast<size_t>(width));
}

// Mapped frame -> work frame (neutral chroma for luma-only streams).
void Load(Stream &st, GstVideoFrame *frame) {
    for (int i = 0; i < 3; ++i) {
        uint8_t *dst = st.work + st.offset[i];
        if (st.gray && i > 0) {
            std::memset(dst, 128, static_cast<size_t>(st.config.stride[i]) * st.config.height[i]);
            continue;
        }
        CopyPlane(static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(frame, i)),
                  GST_VIDEO_FRAME_PLANE_STRIDE(frame, i), dst, st.config.stride[i], st.config.width[i],
                  st.config.height[i]);
    }
}

// A frame in work-frame layout -> mapped frame (visible pixels only).
void Store(const Stream &st, const uint8_t *block, GstVideoFrame *frame) {
    const int planes = st.gray ? 1 : 3;
    for (int i = 0; i < planes; ++i)
        CopyPlane(block + st.offset[i], st.config.stride[i], static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(frame, i)),
                  GST_VIDEO_FRAME_PLANE_STRIDE(frame, i), st.config.width[i], st.config.height[i]);
}

// (Re)opens the instance for the stream's geometry; a live instance is
// released first by NORB_Init itself.
bool OpenInstance(GstNorbEnhance *self, const Settings &s) {
    Stream &st = *self->stream;
    ProcessLog();
    const uint32_t code = NORB_Init(&st.hd, &st.config);
    st.fresh = code == XERROR_NONE;
    if (code == XERROR_NONE) return true;
    st.hd = nullptr;
    PostRefusal(self, s.function->type, "to open an instance for " + std::to_string(st.Width()) + "x" + std::to_string(st.Height()),
                code);
    return false;
}

uint64_t FrameDuration(const GstVideoInfo &info) {
    if (GST_VIDEO_INFO_FPS_N(&info) <= 0 || GST_VIDEO_INFO_FPS_D(&info) <= 0) return GST_CLOCK_TIME_NONE;
    return gst_util_uint64_scale_int(GST_SECOND, GST_VIDEO_INFO_FPS_D(&info), GST_VIDEO_INFO_FPS_N(&info));
}

void PostLatency(GstNorbEnhance *self) {
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_latency(GST_OBJECT(self)));
}

// ---------------------------------------------------------------------------
// Temporal denoise.

bool StoreInto(Stream &st, GstBuffer *buffer, const uint8_t *block) {
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &st.info, buffer, GST_MAP_WRITE)) return false;
    Store(st, block, &frame);
    gst_video_frame_unmap(&frame);
    return true;
}

// After a temporal call: the frame that became final goes into the held
// buffer, which is handed back in *out.
bool TakeReturned(GstNorbEnhance *self, GstBuffer **out) {
    Stream &st = *self->stream;
    bool stored = true;
    st.aligner->Returned(st.work, ApiDenoiseReturnedPrevious(st.hd), [&](const uint8_t *frame) {
        stored = st.held != nullptr && StoreInto(st, st.held, frame);
        *out = st.held;
        st.held = nullptr;
        return stored;
    });
    if (!stored) {
        if (*out != nullptr) gst_buffer_unref(*out);
        *out = nullptr;
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("norbenhance: cannot write a held frame"), (nullptr));
    }
    return stored;
}

// Ends a temporal run: the last input goes through once more so that its
// filtered form comes back into the held buffer (*out, or null when nothing
// was held). The library's stream state is restarted before the next run.
GstFlowReturn FlushTemporal(GstNorbEnhance *self, GstBuffer **out) {
    Stream &st = *self->stream;
    *out = nullptr;
    if (st.aligner == nullptr) return GST_FLOW_OK;
    GstFlowReturn ret = GST_FLOW_OK;
    if (st.aligner->PrepareFlush(st.work)) {
        FrameBuffer fb = WorkBuffer(st, st.last_param);
        const uint32_t code = NORB_Process(st.hd, &st.last_param, &fb);
        st.fresh = false;
        if (code != XERROR_NONE) {
            PostRefusal(self, st.last_param.type, "the repeat of the last frame at the end of a temporal run", code);
            ret = GST_FLOW_ERROR;
        } else if (!TakeReturned(self, out)) {
            ret = GST_FLOW_ERROR;
        }
    }
    st.DropHeld();
    return ret;
}

GstFlowReturn PushFlushed(GstNorbEnhance *self) {
    GstBuffer *out = nullptr;
    const GstFlowReturn ret = FlushTemporal(self, &out);
    if (ret != GST_FLOW_OK || out == nullptr) return ret;
    return gst_pad_push(GST_BASE_TRANSFORM_SRC_PAD(self), out);
}

GstFlowReturn ProcessTemporal(GstNorbEnhance *self, const Settings &s, GstBuffer *in, GstBuffer **out) {
    Stream &st = *self->stream;
    if (st.aligner == nullptr) {
        // A new run needs fresh denoise history in the library.
        if (!st.fresh && !OpenInstance(self, s)) {
            gst_buffer_unref(in);
            return GST_FLOW_ERROR;
        }
        st.aligner.reset(new norbtool::FrameAligner(st.work_bytes));
    }
    const ProcessParam p = MakeParam(st, s);
    in = gst_buffer_make_writable(in);
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &st.info, in, GST_MAP_READ)) {
        gst_buffer_unref(in);
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("norbenhance: invalid video buffer received"), (nullptr));
        return GST_FLOW_ERROR;
    }
    Load(st, &frame);
    gst_video_frame_unmap(&frame);
    st.aligner->Submit(st.work);
    FrameBuffer fb = WorkBuffer(st, p);
    const uint32_t code = NORB_Process(st.hd, &p, &fb);
    if (code != XERROR_NONE) {
        gst_buffer_unref(in);
        PostRefusal(self, p.type, "frame " + std::to_string(st.frames), code);
        return GST_FLOW_ERROR;
    }
    ++st.frames;
    st.fresh = false;
    st.last_param = p;
    const bool ok = TakeReturned(self, out);
    st.held = in;
    return ok ? GST_FLOW_OK : GST_FLOW_ERROR;
}

// ---------------------------------------------------------------------------
// GObject and GstBaseTransform methods.

void SetProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    GstNorbEnhance *self = Self(object);
    bool renegotiate = false;
    GST_OBJECT_LOCK(self);
    Settings &s = *self->settings;
    const bool was_temporal = s.TemporalDenoise();
    switch (id) {
    case PROP_FUNCTION: {
        const norbtool::FunctionInfo *f = norbtool::FunctionOfType(g_value_get_enum(value));
        if (f != nullptr) {
            renegotiate = f->width_multiple != s.function->width_multiple || f->takes_mono != s.function->takes_mono;
            s.function = f;
        }
        break;
    }
    case PROP_STRENGTH:
        s.strength = g_value_get_int(value);
        s.strength_set = true;
        break;
    case PROP_OPTION:
        s.option = g_value_get_int(value);
        s.option_set = true;
        break;
    case PROP_ROI_X: s.roi_x = g_value_get_int(value); break;
    case PROP_ROI_Y: s.roi_y = g_value_get_int(value); break;
    case PROP_ROI_WIDTH: s.roi_width = g_value_get_int(value); break;
    case PROP_ROI_HEIGHT: s.roi_height = g_value_get_int(value); break;
    case PROP_TEMPORAL: s.temporal = g_value_get_boolean(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    const bool latency_changed = was_temporal != s.TemporalDenoise();
    GST_OBJECT_UNLOCK(self);
    if (renegotiate) gst_base_transform_reconfigure_sink(GST_BASE_TRANSFORM(self));
    if (latency_changed) PostLatency(self);
}

void GetProperty(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    GstNorbEnhance *self = Self(object);
    GST_OBJECT_LOCK(self);
    const Settings &s = *self->settings;
    switch (id) {
    case PROP_FUNCTION: g_value_set_enum(value, s.function->type); break;
    case PROP_STRENGTH: g_value_set_int(value, s.Strength()); break;
    case PROP_OPTION: g_value_set_int(value, s.Option()); break;
    case PROP_ROI_X: g_value_set_int(value, s.roi_x); break;
    case PROP_ROI_Y: g_value_set_int(value, s.roi_y); break;
    case PROP_ROI_WIDTH: g_value_set_int(value, s.roi_width); break;
    case PROP_ROI_HEIGHT: g_value_set_int(value, s.roi_height); break;
    case PROP_TEMPORAL: g_value_set_boolean(value, s.temporal); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

void Finalize(GObject *object) {
    GstNorbEnhance *self = Self(object);
    delete self->stream;
    delete self->settings;
    delete self->frame_duration;
    G_OBJECT_CLASS(gst_norb_enhance_parent_class)->finalize(object);
}

GstCaps *TransformCaps(GstBaseTransform *trans, GstPadDirection, GstCaps *caps, GstCaps *filter) {
    const Settings s = Snapshot(Self(trans));
    GstCaps *allowed = CapsFor(s.function);
    GstCaps *result = gst_caps_intersect_full(caps, allowed, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(allowed);
    if (filter != nullptr) {
        GstCaps *filtered = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(result);
        result = filtered;
    }
    return result;
}

gboolean SetInfo(GstVideoFilter *filter, GstCaps *, GstVideoInfo *in_info, GstCaps *, GstVideoInfo *) {
    GstNorbEnhance *self = Self(filter);
    Stream &st = *self->stream;
    const Settings s = Snapshot(self);
    const bool gray = GST_VIDEO_INFO_FORMAT(in_info) == GST_VIDEO_FORMAT_GRAY8;
    const int32_t w = GST_VIDEO_INFO_WIDTH(in_info);
    const int32_t h = GST_VIDEO_INFO_HEIGHT(in_info);
    InstanceConfig config = {};
    config.width[0] = w;
    config.height[0] = h;
    config.stride[0] = GST_VIDEO_INFO_PLANE_STRIDE(in_info, 0);
    for (int i = 1; i < 3; ++i) {
        config.width[i] = w / 2;
        config.height[i] = (h + 1) / 2;
        config.stride[i] = gray ? w / 2 : GST_VIDEO_INFO_PLANE_STRIDE(in_info, i);
    }
    self->frame_duration->store(FrameDuration(*in_info));
    const bool same = st.have_info && st.hd != nullptr && st.gray == gray &&
                      std::memcmp(&config, &st.config, sizeof(config)) == 0;
    st.info = *in_info;
    if (same) return TRUE;

    st.Close();  // the sink event pushed a held frame already; nothing of the old geometry stays
    st.info = *in_info;
    st.gray = gray;
    st.config = config;
    if (!CheckFits(self, s)) return FALSE;
    st.have_info = true;
    size_t offset = 0;
    for (int i = 0; i < 3; ++i) {
        st.offset[i] = offset;
        offset += RoundUp(static_cast<size_t>(config.stride[i]) * config.height[i]);
    }
    st.work_bytes = offset;
    st.block.reset(new uint8_t[st.work_bytes + kAlign]());
    st.work = st.block.get() + (kAlign - reinterpret_cast<uintptr_t>(st.block.get()) % kAlign) % kAlign;
    GST_DEBUG_OBJECT(self, "opening an instance for %s %dx%d, strides %d %d %d", gray ? "GRAY8" : "I420", w, h,
                     config.stride[0], config.stride[1], config.stride[2]);
    return OpenInstance(self, s) ? TRUE : FALSE;
}

GstFlowReturn TransformFrameIp(GstVideoFilter *filter, GstVideoFrame *frame) {
    GstNorbEnhance *self = Self(filter);
    Stream &st = *self->stream;
    const Settings s = Snapshot(self);
    if (st.hd == nullptr) return GST_FLOW_NOT_NEGOTIATED;
    if (!CheckFits(self, s)) return GST_FLOW_ERROR;
    const ProcessParam p = MakeParam(st, s);
    FrameBuffer fb;
    const bool direct = DirectBuffer(st, p, frame, &fb);
    if (!direct) {
        Load(st, frame);
        fb = WorkBuffer(st, p);
    }
    const uint32_t code = NORB_Process(st.hd, &p, &fb);
    if (code != XERROR_NONE) {
        PostRefusal(self, p.type, "frame " + std::to_string(st.frames), code);
        return GST_FLOW_ERROR;
    }
    ++st.frames;
    st.fresh = false;
    if (!direct) Store(st, st.work, frame);
    return GST_FLOW_OK;
}

GstFlowReturn GenerateOutput(GstBaseTransform *trans, GstBuffer **outbuf) {
    GstNorbEnhance *self = Self(trans);
    Stream &st = *self->stream;
    *outbuf = nullptr;
    GstBuffer *in = trans->queued_buf;
    if (in == nullptr) return GST_FLOW_OK;
    const Settings s = Snapshot(self);
    if (!s.TemporalDenoise() || st.hd == nullptr) {
        if (st.aligner != nullptr) {
            // Leaving a temporal run: the held frame goes out first, then the
            // base class is called again for this input.
            trans->queued_buf = nullptr;
            const GstFlowReturn ret = FlushTemporal(self, outbuf);
            trans->queued_buf = in;
            if (ret != GST_FLOW_OK || *outbuf != nullptr) return ret;
        }
        return GST_BASE_TRANSFORM_CLASS(gst_norb_enhance_parent_class)->generate_output(trans, outbuf);
    }
    trans->queued_buf = nullptr;
    if (!CheckFits(self, s)) {
        gst_buffer_unref(in);
        return GST_FLOW_ERROR;
    }
    return ProcessTemporal(self, s, in, outbuf);
}

gboolean SinkEvent(GstBaseTransform *trans, GstEvent *event) {
    GstNorbEnhance *self = Self(trans);
    Stream &st = *self->stream;
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_EOS:
        if (PushFlushed(self) == GST_FLOW_ERROR) {
            gst_event_unref(event);
            return FALSE;
        }
        break;
    case GST_EVENT_CAPS:
        if (st.aligner != nullptr) {
            GstCaps *caps = nullptr;
            gst_event_parse_caps(event, &caps);
            GstVideoInfo info;
            const bool same = gst_video_info_from_caps(&info, caps) &&
                              GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_INFO_FORMAT(&st.info) &&
                              info.width == st.info.width && info.height == st.info.height;
            if (!same) PushFlushed(self);
        }
        break;
    case GST_EVENT_FLUSH_STOP:
        st.DropHeld();
        break;
    default:
        break;
    }
    return GST_BASE_TRANSFORM_CLASS(gst_norb_enhance_parent_class)->sink_event(trans, event);
}

gboolean Query(GstBaseTransform *trans, GstPadDirection direction, GstQuery *query) {
    GstNorbEnhance *self = Self(trans);
    if (direction != GST_PAD_SRC || GST_QUERY_TYPE(query) != GST_QUERY_LATENCY)
        return GST_BASE_TRANSFORM_CLASS(gst_norb_enhance_parent_class)->query(trans, direction, query);
    if (!GST_BASE_TRANSFORM_CLASS(gst_norb_enhance_parent_class)->query(trans, direction, query)) return FALSE;
    if (!Snapshot(self).TemporalDenoise()) return TRUE;
    gboolean live = FALSE;
    GstClockTime min = 0;
    GstClockTime max = 0;
    gst_query_parse_latency(query, &live, &min, &max);
    const uint64_t frame = self->frame_duration->load();
    if (frame == GST_CLOCK_TIME_NONE) {
        max = GST_CLOCK_TIME_NONE;  // a frame is held for as long as the next one takes
    } else {
        min += frame;
        if (max != GST_CLOCK_TIME_NONE) max += frame;
    }
    GST_DEBUG_OBJECT(self, "temporal denoise adds one frame of latency: min %" GST_TIME_FORMAT, GST_TIME_ARGS(min));
    gst_query_set_latency(query, live, min, max);
    return TRUE;
}

// Upstream should give 16-byte-aligned planes; the rest of the answer is
// downstream's, since buffers pass through in place.
// Downstream may not answer (fakesink, filesink); the element answers all the same.
gboolean ProposeAllocation(GstBaseTransform *trans, GstQuery *decide_query, GstQuery *query) {
    GST_BASE_TRANSFORM_CLASS(gst_norb_enhance_parent_class)->propose_allocation(trans, decide_query, query);
    const guint n = gst_query_get_n_allocation_params(query);
    if (n == 0) {
        GstAllocationParams params;
        gst_allocation_params_init(&params);
        params.align = kAlign - 1;
        gst_query_add_allocation_param(query, nullptr, &params);
    }
    for (guint i = 0; i < n; ++i) {
        GstAllocator *allocator = nullptr;
        GstAllocationParams params;
        gst_query_parse_nth_allocation_param(query, i, &allocator, &params);
        params.align |= kAlign - 1;
        gst_query_set_nth_allocation_param(query, i, allocator, &params);
        if (allocator != nullptr) gst_object_unref(allocator);
    }
    return TRUE;
}

gboolean Stop(GstBaseTransform *trans) {
    GstNorbEnhance *self = Self(trans);
    self->stream->Close();
    self->stream->frames = 0;
    return TRUE;
}

}  // namespace

static void gst_norb_enhance_class_init(GstNorbEnhanceClass *klass) {
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass *transform_class = GST_BASE_TRANSFORM_CLASS(klass);
    GstVideoFilterClass *filter_class = GST_VIDEO_FILTER_CLASS(klass);

    object_class->set_property = SetProperty;
    object_class->get_property = GetProperty;
    object_class->finalize = Finalize;

    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
    g_object_class_install_property(
        object_class, PROP_FUNCTION,
        g_param_spec_enum("function", "Function",
                          "Enhancement function, named as in the norb command-line tool. White balance takes only "
                          "I420; the other functions also take GRAY8 (HDR as luma-only frames, the others with "
                          "neutral chroma). Dehaze and low light need a frame width that is a multiple of 16, the "
                          "others a multiple of 4; every function takes 176x144 to 3648x2736. A change while playing "
                          "applies from the next frame and makes upstream renegotiate when the accepted formats or "
                          "widths change",
                          FunctionEnumType(), kDefaultFunction, flags));
    g_object_class_install_property(
        object_class, PROP_STRENGTH,
        g_param_spec_int("strength", "Strength",
                         "Strength of the function: dehaze and denoise 1 to 5, low light -44 to 5 (haze-removal "
                         "scale strength/50 + 0.89), HDR 1 or more (tone-mapping scale); white balance takes none. "
                         "Until set, the function's own default (3; HDR 1). A value the library refuses stops the "
                         "stream with an element error naming the failed check",
                         G_MININT, G_MAXINT, 3, flags));
    g_object_class_install_property(
        object_class, PROP_OPTION,
        g_param_spec_int("option", "Option",
                         "Second setting: dehaze saturation 1 to 5 (default 3); HDR style 0 never, 1 always, 2 only "
                         "scenes judged dark (default 1); denoise, white balance and low light take none. Until set, "
                         "the function's own default. A value the library refuses stops the stream with an element "
                         "error",
                         G_MININT, G_MAXINT, 3, flags));
    g_object_class_install_property(
        object_class, PROP_ROI_X,
        g_param_spec_int("roi-x", "Region left", "Left edge of the region to enhance, in luma pixels", 0, G_MAXINT, 0,
                         flags));
    g_object_class_install_property(
        object_class, PROP_ROI_Y,
        g_param_spec_int("roi-y", "Region top", "Top edge of the region to enhance, in luma pixels", 0, G_MAXINT, 0,
                         flags));
    g_object_class_install_property(
        object_class, PROP_ROI_WIDTH,
        g_param_spec_int("roi-width", "Region width",
                         "Width of the region to enhance, in luma pixels; 0: from roi-x to the right edge of the "
                         "frame (with roi-x 0, the whole width). Pixels outside the region stay unchanged; a region "
                         "the library refuses stops the stream with an element error",
                         0, G_MAXINT, 0, flags));
    g_object_class_install_property(
        object_class, PROP_ROI_HEIGHT,
        g_param_spec_int("roi-height", "Region height",
                         "Height of the region to enhance, in luma pixels; 0: from roi-y to the bottom edge of the "
                         "frame (with roi-y 0, the whole height)",
                         0, G_MAXINT, 0, flags));
    g_object_class_install_property(
        object_class, PROP_TEMPORAL,
        g_param_spec_boolean("temporal", "Temporal",
                             "Denoise: filter against the previous and next frames with motion detection. The "
                             "element then holds one frame back (reported as one frame of latency) so that every "
                             "buffer keeps its timestamps with its own content, and pushes the held frame at end "
                             "of stream. FALSE: edge-preserving filter of each frame alone, no latency. HDR: smooth "
                             "the tone-mapping levels along the stream (FALSE: judge each frame alone)",
                             TRUE, flags));

    GstCaps *caps = CapsFor(nullptr);
    gst_element_class_add_pad_template(element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);
    gst_element_class_set_static_metadata(
        element_class, "norb video enhancement", "Filter/Effect/Video",
        "Dehazing, denoising, white balance, low-light enhancement and HDR tone mapping of 8-bit video, in place, "
        "with the norb library",
        "norb");

    transform_class->transform_caps = TransformCaps;
    transform_class->generate_output = GenerateOutput;
    transform_class->sink_event = SinkEvent;
    transform_class->query = Query;
    transform_class->propose_allocation = ProposeAllocation;
    transform_class->stop = Stop;
    transform_class->passthrough_on_same_caps = FALSE;
    transform_class->transform_ip_on_passthrough = FALSE;
    filter_class->set_info = SetInfo;
    filter_class->transform_frame_ip = TransformFrameIp;
}

static void gst_norb_enhance_init(GstNorbEnhance *self) {
    self->settings = new Settings();
    self->settings->function = norbtool::FunctionOfType(kDefaultFunction);
    self->settings->strength = self->settings->function->strength_default;
    self->settings->option = self->settings->function->option_default;
    self->stream = new Stream();
    self->frame_duration = new std::atomic<uint64_t>(GST_CLOCK_TIME_NONE);
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), FALSE);
}

gboolean gst_norb_enhance_register(GstPlugin *plugin) {
    GST_DEBUG_CATEGORY_INIT(norb_enhance_debug, "norbenhance", 0, "norb video enhancement");
    return gst_element_register(plugin, "norbenhance", GST_RANK_NONE, GST_TYPE_NORB_ENHANCE);
}
