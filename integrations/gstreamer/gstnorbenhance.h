// norbenhance: a GStreamer video filter that runs one norb function in place
// on I420 (and, for the functions that take luma-only frames, GRAY8) video.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_NORB_ENHANCE (gst_norb_enhance_get_type())
GType gst_norb_enhance_get_type(void);

// Registers the element with plugin (null: statically, for test programs).
gboolean gst_norb_enhance_register(GstPlugin *plugin);

G_END_DECLS
