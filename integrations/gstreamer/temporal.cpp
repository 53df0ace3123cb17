// Temporal denoise hands frames back late while it filters: each call reports
// how many calls ago the frame its planes hold was submitted
// (norbhost::LastCall), up to the mode's most delay D (norbhost::MaxDelay: 1
// for the documented modes, 2 for norb's own). The element keeps every output
// buffer's timestamps with its own content: it holds up to D buffers back,
// writes each frame's enhancement into its own buffer once the host layer's
// FrameAligner says the frame is final, reports D frames of latency in the
// latency query, and pushes the held buffers (the last input resubmitted
// until every frame is final) at end of stream, at a change of geometry, and
// when the function, the mode's delay or the frame the library works on
// changes.
#include <string>
#include <vector>

#include "host/call_report.h"
#include "integrations/gstreamer/element.h"

namespace norbgst {
namespace {

bool StoreInto(Stream &st, GstBuffer *buffer, const uint8_t *block) {
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &st.info, buffer, GST_MAP_WRITE)) return false;
    Store(st, block, &frame);
    gst_video_frame_unmap(&frame);
    return true;
}

// After a temporal call: each frame that became final goes into its own held
// buffer (the oldest); all but the last of them are pushed, the last is
// handed back in *out (null when no frame became final).
GstFlowReturn TakeReturned(GstNorbEnhance *self, GstBuffer **out) {
    Stream &st = *self->stream;
    std::vector<GstBuffer *> ready;
    bool stored = true;
    st.aligner->Returned(st.work.data(), norbhost::LastCall(st.hd).delay, [&](const uint8_t *frame, bool) {
        if (st.held.empty()) return stored = false;
        GstBuffer *buffer = st.held.front();
        st.held.pop_front();
        ready.push_back(buffer);
        return stored = StoreInto(st, buffer, frame);
    });
    if (!stored) {
        for (GstBuffer *buffer : ready) gst_buffer_unref(buffer);
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("norbenhance: cannot write a held frame"), (nullptr));
        return GST_FLOW_ERROR;
    }
    GstFlowReturn ret = GST_FLOW_OK;
    for (size_t i = 0; i + 1 < ready.size(); ++i) {
        if (ret == GST_FLOW_OK)
            ret = gst_pad_push(GST_BASE_TRANSFORM_SRC_PAD(self), ready[i]);
        else
            gst_buffer_unref(ready[i]);
    }
    if (ready.empty()) return ret;
    if (ret == GST_FLOW_OK)
        *out = ready.back();
    else
        gst_buffer_unref(ready.back());
    return ret;
}

// Ends a temporal run: the last input goes through again until every held
// frame is final, each pushed as it comes back into its own buffer. The
// library's stream state is restarted before the next run.
GstFlowReturn FlushTemporal(GstNorbEnhance *self) {
    Stream &st = *self->stream;
    GstFlowReturn ret = GST_FLOW_OK;
    while (ret == GST_FLOW_OK && st.aligner != nullptr && st.aligner->PrepareFlush(st.work.data())) {
        FrameBuffer fb = WorkBuffer(st, st.last_param);
        const uint32_t code = NORB_Process(st.hd, &st.last_param, &fb);
        st.fresh = false;
        if (code != XERROR_NONE) {
            PostRefusal(self, st.last_param.type, "the repeat of the last frame at the end of a temporal run", code);
            ret = GST_FLOW_ERROR;
            break;
        }
        GstBuffer *out = nullptr;
        ret = TakeReturned(self, &out);
        if (out != nullptr) ret = gst_pad_push(GST_BASE_TRANSFORM_SRC_PAD(self), out);
    }
    st.DropHeld();
    return ret;
}

GstFlowReturn ProcessTemporal(GstNorbEnhance *self, const Settings &s, GstBuffer *in, GstBuffer **out) {
    Stream &st = *self->stream;
    if (st.aligner == nullptr) {
        // A new run needs fresh denoise history in the library.
        if (!Prepare(self, s) || (!st.fresh && !OpenInstance(self, s, st.config(), st.extended))) {
            gst_buffer_unref(in);
            return GST_FLOW_ERROR;
        }
        st.aligner.reset(new norbhost::FrameAligner(st.work.bytes(), norbhost::MaxDelay(MakeParam(st, s))));
    }
    const ProcessParam p = MakeParam(st, s);
    in = gst_buffer_make_writable(in);
    GstVideoFrame frame;
    if (!MapFrame(self, in, GST_MAP_READ, &frame)) {
        gst_buffer_unref(in);
        return GST_FLOW_ERROR;
    }
    Load(st, &frame);
    gst_video_frame_unmap(&frame);
    st.aligner->Submit(st.work.data());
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
    st.held.push_back(in);
    return TakeReturned(self, out);
}

// The open temporal run goes on with these settings: same instance, same delay.
bool RunContinues(const Stream &st, const Settings &s) {
    return s.TemporalDenoise() && st.hd != nullptr && InstanceFits(st, s) &&
           st.aligner->max_delay() == norbhost::MaxDelay(MakeParam(st, s));
}

}  // namespace

int32_t Settings::HeldFrames() const {
    if (!TemporalDenoise()) return 0;
    ProcessParam p = {};
    p.type = function->type;
    p.option = Option();
    // The delay depends on the mode only: any stream's video mode will do.
    p.video_mode = norbhost::VideoModeFor(p.type, true, p.option, 0, 0);
    return norbhost::MaxDelay(p);
}

void PostLatency(GstNorbEnhance *self) {
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_latency(GST_OBJECT(self)));
}

GstFlowReturn GenerateOutput(GstBaseTransform *trans, GstBuffer **outbuf) {
    GstNorbEnhance *self = Self(trans);
    Stream &st = *self->stream;
    *outbuf = nullptr;
    GstBuffer *in = trans->queued_buf;
    if (in == nullptr) return GST_FLOW_OK;
    const Settings s = Snapshot(self);
    if (st.aligner != nullptr && !RunContinues(st, s)) {
        // Leaving a temporal run: the held frames go out before this input.
        const GstFlowReturn ret = FlushTemporal(self);
        if (ret != GST_FLOW_OK) return ret;
    }
    if (!(s.TemporalDenoise() && st.hd != nullptr)) return ParentClass()->generate_output(trans, outbuf);
    trans->queued_buf = nullptr;
    return ProcessTemporal(self, s, in, outbuf);
}

gboolean SinkEvent(GstBaseTransform *trans, GstEvent *event) {
    GstNorbEnhance *self = Self(trans);
    Stream &st = *self->stream;
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_EOS:
        if (FlushTemporal(self) == GST_FLOW_ERROR) {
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
            if (!same) FlushTemporal(self);
        }
        break;
    case GST_EVENT_FLUSH_STOP: st.DropHeld(); break;
    default: break;
    }
    return ParentClass()->sink_event(trans, event);
}

gboolean Query(GstBaseTransform *trans, GstPadDirection direction, GstQuery *query) {
    GstNorbEnhance *self = Self(trans);
    if (direction != GST_PAD_SRC || GST_QUERY_TYPE(query) != GST_QUERY_LATENCY)
        return ParentClass()->query(trans, direction, query);
    if (!ParentClass()->query(trans, direction, query)) return FALSE;
    const int32_t held = Snapshot(self).HeldFrames();
    if (held == 0) return TRUE;
    gboolean live = FALSE;
    GstClockTime min = 0;
    GstClockTime max = 0;
    gst_query_parse_latency(query, &live, &min, &max);
    const uint64_t frame = self->frame_duration->load();
    if (frame == GST_CLOCK_TIME_NONE) {
        max = GST_CLOCK_TIME_NONE;  // a frame is held for as long as the next ones take
    } else {
        const uint64_t added = static_cast<uint64_t>(held) * frame;
        min += added;
        if (max != GST_CLOCK_TIME_NONE) max += added;
    }
    GST_DEBUG_OBJECT(self, "temporal denoise adds %d frames of latency: min %" GST_TIME_FORMAT, held,
                     GST_TIME_ARGS(min));
    gst_query_set_latency(query, live, min, max);
    return TRUE;
}

}  // namespace norbgst
