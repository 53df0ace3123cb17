// norbenhance: one norb library instance per negotiated geometry, every buffer
// processed in place. This file holds the GObject type; element.h lists the
// parts its methods come from.
#include "integrations/gstreamer/gstnorbenhance.h"

#include "integrations/gstreamer/element.h"

GST_DEBUG_CATEGORY(norb_enhance_debug);

struct GstNorbEnhanceClass {
    GstVideoFilterClass parent_class;
};

G_DEFINE_TYPE(GstNorbEnhance, gst_norb_enhance, GST_TYPE_VIDEO_FILTER)

namespace norbgst {
namespace {

// Deletes the three objects gst_norb_enhance_init allocated. The parent's finalize goes last
// because the instance itself must not be used after it.
void Finalize(GObject *object) {
    GstNorbEnhance *self = Self(object);
    delete self->stream;
    delete self->settings;
    delete self->frame_duration;
    G_OBJECT_CLASS(gst_norb_enhance_parent_class)->finalize(object);
}

// Only the input side is read, since a frame is processed in place and keeps its geometry. On
// FALSE, which fails the negotiation, ConfigureStream has already posted the element error.
gboolean SetInfo(GstVideoFilter *filter, GstCaps *, GstVideoInfo *in_info, GstCaps *, GstVideoInfo *) {
    return ConfigureStream(Self(filter), *in_info) ? TRUE : FALSE;
}

// Close drops a held buffer and releases the instance. The frame counter is reset apart from it,
// because Close also runs on a caps change, where the numbers in error messages go on counting.
gboolean Stop(GstBaseTransform *trans) {
    GstNorbEnhance *self = Self(trans);
    self->stream->Close();
    self->stream->frames = 0;
    return TRUE;
}

}  // namespace

// G_DEFINE_TYPE makes the parent pointer static to this source, so the other sources chain up
// through this accessor.
GstBaseTransformClass *ParentClass() { return GST_BASE_TRANSFORM_CLASS(gst_norb_enhance_parent_class); }

}  // namespace norbgst

static void gst_norb_enhance_class_init(GstNorbEnhanceClass *klass) {
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass *transform_class = GST_BASE_TRANSFORM_CLASS(klass);
    GstVideoFilterClass *filter_class = GST_VIDEO_FILTER_CLASS(klass);

    // The two property handlers must be in place before InstallProperties, because GObject checks
    // for them when it installs a readable or writable property.
    object_class->set_property = norbgst::SetProperty;
    object_class->get_property = norbgst::GetProperty;
    object_class->finalize = norbgst::Finalize;
    norbgst::InstallProperties(object_class);

    GstCaps *caps = norbgst::TemplateCaps();
    gst_element_class_add_pad_template(element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    // Each pad template took its own reference to the caps, so only the local one is dropped here.
    gst_caps_unref(caps);
    gst_element_class_set_static_metadata(
        element_class, "norb video enhancement", "Filter/Effect/Video",
        "Dehazing, denoising, white balance, low-light enhancement and HDR tone mapping of 8-bit video, in place, "
        "with the norb library",
        "norb");

    transform_class->transform_caps = norbgst::TransformCaps;
    transform_class->generate_output = norbgst::GenerateOutput;
    transform_class->transform_ip = norbgst::TransformIp;
    transform_class->sink_event = norbgst::SinkEvent;
    transform_class->query = norbgst::Query;
    transform_class->propose_allocation = norbgst::ProposeAllocation;
    transform_class->stop = norbgst::Stop;
    // Input and output caps are normally equal here; TRUE would make the base class hand such
    // buffers on unprocessed.
    transform_class->passthrough_on_same_caps = FALSE;
    transform_class->transform_ip_on_passthrough = FALSE;
    filter_class->set_info = norbgst::SetInfo;
}

static void gst_norb_enhance_init(GstNorbEnhance *self) {
    self->settings = new norbgst::Settings();
    norbgst::InitSettings(self->settings);
    self->stream = new norbgst::Stream();
    // Holds no duration until ConfigureStream stores one from the caps. It is atomic because a
    // latency query can read it outside the streaming thread.
    self->frame_duration = new std::atomic<uint64_t>(GST_CLOCK_TIME_NONE);
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), FALSE);
}

gboolean gst_norb_enhance_register(GstPlugin *plugin) {
    GST_DEBUG_CATEGORY_INIT(norb_enhance_debug, "norbenhance", 0, "norb video enhancement");
    // With no rank, autoplugging elements do not pick this one; an application has to ask for it
    // by name.
    return gst_element_register(plugin, "norbenhance", GST_RANK_NONE, GST_TYPE_NORB_ENHANCE);
}
