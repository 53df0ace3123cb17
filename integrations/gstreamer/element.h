// The parts of the norbenhance element, one concern per source file:
//   properties.cpp      the properties and their texts, from the host layer's table of functions
//   caps.cpp            the caps offered per function and the frame the library works on
//   processing.cpp      the instance, the aligned work frame and the processing of a buffer
//   temporal.cpp        temporal denoise: buffers held back until their frames are final
//   gstnorbenhance.cpp  the GObject type, wiring the GstBaseTransform methods to the parts
//
// One norb instance serves one negotiated geometry. The library wants planes
// whose strides are the instance's and whose starts lie on 16-byte
// boundaries; sizes it cannot take whole are processed on a larger frame
// (see PlanFrame).
#pragma once

#include <gst/base/gstbasetransform.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "norb.h"
#include "host/frame_aligner.h"
#include "host/settings.h"
#include "host/work_frame.h"

GST_DEBUG_CATEGORY_EXTERN(norb_enhance_debug);
#define GST_CAT_DEFAULT norb_enhance_debug

namespace norbgst {

// What the properties say, read under the object lock once per buffer.
struct Settings {
    const norbhost::FunctionInfo *function = nullptr;
    int32_t strength = 0;
    bool strength_set = false;
    int32_t option = 0;
    bool option_set = false;
    int32_t roi_x = 0;
    int32_t roi_y = 0;
    int32_t roi_width = 0;
    int32_t roi_height = 0;
    bool temporal = true;

    bool HasStrength() const { return function->has_strength(); }
    int32_t Strength() const { return strength_set ? strength : function->strength_default(); }
    int32_t Option() const { return option_set ? option : function->option_default(); }
    bool TemporalDenoise() const { return function->type == NORB_FUNC_TYPE_DENOISE && temporal; }
    // The frames temporal denoise holds back under these settings: the most
    // delay its calls report (0 outside temporal denoise). temporal.cpp.
    int32_t HeldFrames() const;
};

// Everything the streaming thread owns.
struct Stream {
    GstVideoInfo info;
    bool have_info = false;
    InstanceHandle *hd = nullptr;
    bool fresh = false;        // no frame processed since the instance was opened
    bool extended = false;     // the work frame is larger than the stream's frames
    norbhost::WorkFrame work;  // in the instance's layout
    std::unique_ptr<norbhost::FrameAligner> aligner;
    // Temporal denoise: the buffers whose frames are not final yet, oldest
    // first (one per frame the aligner holds, at most its most delay).
    std::deque<GstBuffer *> held;
    ProcessParam last_param = {};
    int64_t frames = 0;

    ~Stream() { Close(); }
    void DropHeld();
    void Close();
    bool Gray() const { return GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_GRAY8; }
    int32_t Width() const { return GST_VIDEO_INFO_WIDTH(&info); }
    int32_t Height() const { return GST_VIDEO_INFO_HEIGHT(&info); }
    const InstanceConfig &config() const { return work.config(); }
};

}  // namespace norbgst

struct GstNorbEnhance {
    GstVideoFilter parent;
    norbgst::Settings *settings;  // guarded by the object lock
    norbgst::Stream *stream;
    std::atomic<uint64_t> *frame_duration;  // for the latency query; GST_CLOCK_TIME_NONE: unknown
};

namespace norbgst {

inline GstNorbEnhance *Self(gpointer p) { return reinterpret_cast<GstNorbEnhance *>(p); }
// The base class's methods, for chaining up.
GstBaseTransformClass *ParentClass();

// properties.cpp
void InstallProperties(GObjectClass *klass);
void InitSettings(Settings *settings);
Settings Snapshot(GstNorbEnhance *self);
void SetProperty(GObject *object, guint id, const GValue *value, GParamSpec *property);
void GetProperty(GObject *object, guint id, GValue *value, GParamSpec *property);

// caps.cpp
GstCaps *TemplateCaps();
GstCaps *TransformCaps(GstBaseTransform *trans, GstPadDirection direction, GstCaps *caps, GstCaps *filter);
// Whether the two functions are offered the same caps (else a change renegotiates).
bool SameOffer(const norbhost::FunctionInfo &a, const norbhost::FunctionInfo &b);
// Functions whose kernels print on standard output for odd heights: offered even heights only.
bool NeedsEvenHeight(const norbhost::FunctionInfo &function);
// The region is the whole w x h frame.
bool WholeFrame(const Settings &s, int32_t w, int32_t h);
// The layout of the frame the library works on for frames of info under
// these settings; extended when it is larger than the stream's frames.
// False with the limit in words when the element cannot take them.
bool PlanFrame(const Settings &s, const GstVideoInfo &info, InstanceConfig *config, bool *extended, std::string *error);

// processing.cpp
bool ConfigureStream(GstNorbEnhance *self, const GstVideoInfo &info);
// Checks the stream against the settings and (re)opens the instance for them.
bool Prepare(GstNorbEnhance *self, const Settings &s);
// The open instance is the one the settings need.
bool InstanceFits(const Stream &st, const Settings &s);
bool OpenInstance(GstNorbEnhance *self, const Settings &s, const InstanceConfig &config, bool extended);
ProcessParam MakeParam(const Stream &st, const Settings &s);
FrameBuffer WorkBuffer(const Stream &st, const ProcessParam &p);
// Maps a buffer as a frame of the caps; an element error naming the sizes otherwise.
bool MapFrame(GstNorbEnhance *self, GstBuffer *buffer, GstMapFlags flags, GstVideoFrame *frame);
void Load(Stream &st, const GstVideoFrame *frame);
void Store(const Stream &st, const uint8_t *block, GstVideoFrame *frame);
void PostRefusal(GstNorbEnhance *self, int32_t type, const std::string &what, uint32_t code);
GstFlowReturn TransformIp(GstBaseTransform *trans, GstBuffer *buffer);
gboolean ProposeAllocation(GstBaseTransform *trans, GstQuery *decide_query, GstQuery *query);

// temporal.cpp
GstFlowReturn GenerateOutput(GstBaseTransform *trans, GstBuffer **outbuf);
gboolean SinkEvent(GstBaseTransform *trans, GstEvent *event);
gboolean Query(GstBaseTransform *trans, GstPadDirection direction, GstQuery *query);
void PostLatency(GstNorbEnhance *self);

}  // namespace norbgst
