// The norbenhance plugin: one element.
#include "integrations/gstreamer/gstnorbenhance.h"

// Hands GStreamer the plugin's entry point, whose result, the outcome of registering the single
// element, decides whether the plugin loads.
static gboolean plugin_init(GstPlugin *plugin) { return gst_norb_enhance_register(plugin); }

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, norbenhance,
                  "Video enhancement with the norb library (dehaze, denoise, white balance, low light, HDR)",
                  plugin_init, NORB_PLUGIN_VERSION, "BSD", "norb", "norb")
