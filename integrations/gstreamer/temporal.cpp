// Temporal denoise hands back the previous frame while it filters (one call
// of delay, as the library reports after each call: norbhost::LastCall). The element keeps every output buffer's
// timestamps with its own content: it holds one buffer back, writes the
// frame's enhancement into it once the library has handed it back (the host
// layer's FrameAligner decides which frame is final), reports that frame of latency in
// the latency query, and pushes the held buffer at end of stream, at a change
// of geometry, or when the function or the frame the library works on changes.
#include <string>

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

// After a temporal call: the frame that became final goes into the held
// buffer, which is handed back in *out.
bool TakeReturned(GstNorbEnhance *self, GstBuffer **out) {
    Stream &st = *self->stream;
    bool stored = true;
    st.aligner->Returned(st.work.data(), norbhost::LastCall(st.hd).delay, [&](const uint8_t *frame, bool) {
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
    if (st.aligner->PrepareFlush(st.work.data())) {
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
        if (!Prepare(self, s) || (!st.fresh && !OpenInstance(self, s, st.config(), st.extended))) {
            gst_buffer_unref(in);
            return GST_FLOW_ERROR;
        }
        st.aligner.reset(new norbhost::FrameAligner(st.work.bytes()));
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
    const bool ok = TakeReturned(self, out);
    st.held = in;
    return ok ? GST_FLOW_OK : GST_FLOW_ERROR;
}

}  // namespace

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
    const bool temporal = s.TemporalDenoise() && st.hd != nullptr;
    if (st.aligner != nullptr && !(temporal && InstanceFits(st, s))) {
        // Leaving a temporal run: the held frame goes out first, then the
        // base class is called again for this input.
        trans->queued_buf = nullptr;
        const GstFlowReturn ret = FlushTemporal(self, outbuf);
        trans->queued_buf = in;
        if (ret != GST_FLOW_OK || *outbuf != nullptr) return ret;
    }
    if (!temporal) return ParentClass()->generate_output(trans, outbuf);
    trans->queued_buf = nullptr;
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
    return ParentClass()->sink_event(trans, event);
}

gboolean Query(GstBaseTransform *trans, GstPadDirection direction, GstQuery *query) {
    GstNorbEnhance *self = Self(trans);
    if (direction != GST_PAD_SRC || GST_QUERY_TYPE(query) != GST_QUERY_LATENCY)
        return ParentClass()->query(trans, direction, query);
    if (!ParentClass()->query(trans, direction, query)) return FALSE;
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

}  // namespace norbgst
