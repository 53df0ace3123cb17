// norbenhance in real pipelines, its output checked byte for byte against the
// library driven directly (through the tool's Enhancer) on the same frames.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/call_report.h"
#include "host/stream_facts.h"
#include "integrations/gstreamer/gstnorbenhance.h"
#include "norb.h"
#include "support/norb_test.h"

// LeakSanitizer's suppressions (lsan.supp), read by the test binary itself:
// ctest's ENVIRONMENT, as gtest_discover_tests writes it, sets only the first
// of several variables, so LSAN_OPTIONS never reached the tests.
extern "C" const char *__lsan_default_suppressions() {
    // The included file has to supply an expression that yields a C string, since it stands
    // between the return and the semicolon. The extern "C" linkage matters too: the LeakSanitizer
    // runtime looks this function up by its unmangled name.
    return
#include "lsan_supp.inc"
        ;
}
#include "host/library_log.h"
#include "tools/cli/cli_options.h"
#include "tools/media/y4m.h"
#include "tools/pipeline/enhancer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Raw I420 has no header, so the size has to be told to whatever reads the clip. One frame is 176
// * 144 * 3 / 2 = 38016 bytes, and a wrong size would shift every frame after the first.
const std::string kClip = std::string(NORB_GST_TEST_DATA) + "/tree-176x144-8f.i420";
constexpr int kClipW = 176;
constexpr int kClipH = 144;

// The size is spelled out here a second time and has to change together with kClipW and kClipH.
// rawvideoparse derives the timestamps from the 15/1 frame rate.
std::string ClipSource() {
    return "filesrc location=" + kClip + " ! rawvideoparse width=176 height=144 format=i420 framerate=15/1";
}

// Frames in file layout (Y, then U and V of w/2 x (h+1)/2, rows packed), with
// their timestamps and sizes.
struct Video {
    // AppendSample adds one entry to each of these vectors per sample, so index i means the same
    // picture in all four. Tests that build an expected Video by hand fill just the vectors they
    // compare.
    std::vector<Bytes> frames;
    std::vector<GstClockTime> pts;
    std::vector<std::pair<int, int>> sizes;
    std::vector<bool> gray;
};

// Reads format and size from the sample's own caps, not from the test, so a stream that changes
// size midway is unpacked correctly. A failed ASSERT leaves this helper alone; the caller goes on
// and still drops the sample.
void AppendSample(GstSample *sample, Video *video) {
    GstVideoInfo info;
    ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample)));
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstVideoFrame frame;
    ASSERT_TRUE(gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ));
    Bytes bytes;
    for (guint i = 0; i < GST_VIDEO_FRAME_N_PLANES(&frame); ++i) {
        const int width = GST_VIDEO_FRAME_COMP_WIDTH(&frame, i);
        const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, i);
        const auto *data = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, i));
        // Copying row by row drops the stride padding. A 324-wide I420 frame has 162 visible
        // chroma bytes in rows of 164, and the last 2 must not reach the comparison. The width in
        // pixels serves as a byte count because I420 and GRAY8 keep 8-bit components in planes of
        // their own.
        for (int r = 0; r < rows; ++r) {
            const uint8_t *row = data + static_cast<size_t>(r) * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, i);
            bytes.insert(bytes.end(), row, row + width);
        }
    }
    gst_video_frame_unmap(&frame);
    video->frames.push_back(bytes);
    video->pts.push_back(GST_BUFFER_PTS(buffer));
    video->sizes.emplace_back(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
    video->gray.push_back(GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_GRAY8);
}

// When eos and error are both false, the description did not parse or the pipeline timed out.
// Error codes overlap between GLib domains, so code has a meaning only together with domain.
struct RunResult {
    bool eos = false;
    bool error = false;
    GQuark domain = 0;
    int code = 0;
    std::string message;
    std::string debug;
    std::map<std::string, Video> sinks;
};

// Runs a pipeline to its end. The sinks named are appsinks; feed (if any)
// runs once the pipeline plays, for appsrc-driven tests.
RunResult RunPipeline(const std::string &description, const std::vector<std::string> &sinks,
                      const std::function<void(GstElement *)> &feed = nullptr) {
    RunResult result;
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
    EXPECT_EQ(error, nullptr) << description << ": " << (error != nullptr ? error->message : "");
    // gst_parse_launch can set an error and still return a partly built pipeline, so the two are
    // released separately.
    if (error != nullptr) {
        g_error_free(error);
        if (pipeline != nullptr) gst_object_unref(pipeline);
        return result;
    }
    for (const std::string &name : sinks) {
        GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), name.c_str());
        EXPECT_NE(sink, nullptr) << name;
        // Nobody pulls samples while the pipeline runs. An unlimited queue keeps the streaming
        // threads from blocking on a full sink, and wait-on-eos off lets the end-of-stream message
        // through although samples are still queued. With sync off the run is not slowed to the
        // clock.
        g_object_set(sink, "sync", FALSE, "max-buffers", 0u, "wait-on-eos", FALSE, nullptr);
        gst_object_unref(sink);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // The feed has to come after the state change, because appsrc refuses buffers until it has
    // left READY. It runs on this thread and returns before the bus is watched, so messages posted
    // meanwhile wait on the bus.
    if (feed) feed(pipeline);
    GstBus *bus = gst_element_get_bus(pipeline);
    // Other messages are discarded while waiting. A null result means 60 seconds passed without an
    // end or an error, so a stuck pipeline fails its test instead of hanging the run.
    GstMessage *msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    EXPECT_NE(msg, nullptr) << "pipeline timed out: " << description;
    if (msg != nullptr && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        GError *err = nullptr;
        gchar *debug = nullptr;
        gst_message_parse_error(msg, &err, &debug);
        result.error = true;
        result.domain = err->domain;
        result.code = err->code;
        result.message = err->message;
        // GStreamer may give no debug text, and a std::string must not be built from a null
        // pointer.
        result.debug = debug != nullptr ? debug : "";
        g_error_free(err);
        g_free(debug);
    } else if (msg != nullptr) {
        result.eos = true;
    }
    if (msg != nullptr) gst_message_unref(msg);
    gst_object_unref(bus);
    for (const std::string &name : sinks) {
        GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), name.c_str());
        // Indexing creates the entry even when the sink received nothing, so a test can look up
        // the name and find an empty Video. The sinks are drained after an error as well, which is
        // what lets the error tests check that no frame got through.
        Video &video = result.sinks[name];
        while (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 0)) {
            AppendSample(sample, &video);
            gst_sample_unref(sample);
        }
        gst_object_unref(sink);
    }
    // This must follow the draining above: an appsink throws away its queued samples when it
    // stops.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return result;
}

// One setting of the element, also said as a request to the tool's Enhancer.
struct Setting {
    const char *function;
    // INT_MIN serves as the marker because 0 and negative numbers are real strengths; the low
    // light setting below uses -10.
    int strength = INT_MIN;  // INT_MIN: the function's default
    int option = INT_MIN;
    NORB_Rect roi = {0, 0, 0, 0};  // width/height 0: to the frame's edge
    bool temporal = true;
    bool changes_clip = true;  // visibly changes the real clip (a bright scene)

    // Writes just what differs from the defaults, so a bare {"dehaze"} also tests the element's
    // own defaults. Strength 5, option 1 and region {32, 16, 96, 64} become "strength=5 option=1
    // roi-x=32 roi-y=16 roi-width=96 roi-height=64" after the function.
    std::string Properties() const {
        std::ostringstream p;
        p << "norbenhance function=" << function;
        if (strength != INT_MIN) p << " strength=" << strength;
        if (option != INT_MIN) p << " option=" << option;
        if (roi.x != 0) p << " roi-x=" << roi.x;
        if (roi.y != 0) p << " roi-y=" << roi.y;
        if (roi.width != 0) p << " roi-width=" << roi.width;
        if (roi.height != 0) p << " roi-height=" << roi.height;
        if (!temporal) p << " temporal=false";
        return p.str();
    }
    // The counterpart of Properties for the direct run: what was left out there is filled in here
    // from the function's table entry. The two must describe the same setting or the comparison
    // means nothing. The name has to be a known function, since the pointer found is used at once.
    norbtool::RunRequest Request(int w, int h) const {
        norbtool::RunRequest r;
        r.function = norbtool::FindFunction(function);
        r.strength = strength != INT_MIN ? strength : r.function->strength_default();
        r.option = option != INT_MIN ? option : r.function->option_default();
        r.has_roi = true;
        // A zero size is resolved against the origin. On a 176x144 frame {100, 0, 100, 0} becomes
        // {100, 0, 100, 144}, whose right edge at column 200 lies outside the frame, and it is
        // passed on like that.
        r.roi = {roi.x, roi.y, roi.width != 0 ? roi.width : w - roi.x, roi.height != 0 ? roi.height : h - roi.y};
        // The element's single temporal property stands for two fields of the tool's request, so
        // both follow it.
        r.spatial = !temporal;
        r.per_frame = !temporal;
        return r;
    }
};

// Both statics are initialised on the first call, the log before the flag whose initialiser sets
// it up, so the setup runs once per process. The fixture calls this before its tests so that the
// log is ready ahead of the first pipeline.
const norbhost::LibraryLog &TestLog() {
    static norbhost::LibraryLog log;
    static const bool ready = [] {
        std::string error;
        const char *path = std::getenv("NORB_LOG_FILE");
        EXPECT_TRUE(log.Setup(path != nullptr ? path : "", &error)) << error;
        return true;
    }();
    (void)ready;
    return log;
}

// What the library gives for these frames when driven directly, for a
// stream of these facts (limited range and BT.601 unless told).
std::vector<Bytes> Expected(const Setting &setting, const std::vector<Bytes> &frames, int w, int h, bool gray = false,
                            const std::optional<norbhost::StreamFacts> &facts = std::nullopt) {
    // A new Enhancer per call means no denoise history carries over. Tests whose stream restarts
    // midway, at a change of size or settings, rely on this and call the function once for each
    // part.
    norbtool::Enhancer enhancer(TestLog());
    norbtool::VideoFormat format;
    format.width = w;
    format.height = h;
    format.chroma = gray ? norbtool::Chroma::kMono : norbtool::Chroma::k420;
    if (facts.has_value()) {
        format.full_range = facts->full_range;
        format.bt709 = facts->bt709;
    } else {
        // The facts the element reads off caps that name none: GStreamer's
        // default colorimetry for the format and size (BT.709 for HD).
        GstVideoInfo info;
        gst_video_info_set_format(&info, gray ? GST_VIDEO_FORMAT_GRAY8 : GST_VIDEO_FORMAT_I420, w, h);
        format.full_range = info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
        format.bt709 = info.colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT709;
    }
    std::string error;
    std::vector<Bytes> out;
    EXPECT_TRUE(enhancer.Open(setting.Request(w, h), format, &error)) << error;
    const size_t bytes = format.FrameBytes();
    // Temporal modes give frames back late, so outputs do not match Process calls one to one, and
    // Finish below uses the same callback for those still held. The bytes are copied at once, so
    // nothing depends on how long the pointer stays valid.
    const auto emit = [&](const uint8_t *frame) {
        out.emplace_back(frame, frame + bytes);
        return true;
    };
    for (const Bytes &frame : frames) EXPECT_TRUE(enhancer.Process(frame.data(), emit, &error)) << error;
    EXPECT_TRUE(enhancer.Finish(emit, &error)) << error;
    return out;
}

// The counts are compared first, as the loop indexes both lists by the expected one. It stops at
// the first differing frame, because later ones often differ for the same reason. For 176x144 the
// reported byte also tells the plane: Y below 25344, U below 31680, V from there.
void ExpectFramesEqual(const std::vector<Bytes> &expected, const Video &got, const std::string &what) {
    ASSERT_EQ(expected.size(), got.frames.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] == got.frames[i]) continue;
        size_t at = 0;
        while (at < expected[i].size() && at < got.frames[i].size() && expected[i][at] == got.frames[i][at]) ++at;
        ADD_FAILURE() << what << ": frame " << i << " differs from the direct library call at byte " << at;
        return;
    }
}

// Both branches need their own queue. The tee feeds them from one thread, and a sink that blocks
// while it waits to preroll would keep the other branch from getting its first buffer. The raw
// branch records exactly the frames the element was given in this same run.
std::string Tee(const std::string &source, const std::string &element) {
    return source + " ! tee name=t t. ! queue ! appsink name=raw t. ! queue ! " + element + " ! appsink name=out";
}

// Every function, through the same pipelines; the table says the settings.
const std::vector<Setting> &Settings() {
    // Built once and shared by reference. Each setting added here runs in every test that goes
    // through CheckAgainstLibrary, so it has to be valid for all their sources.
    static const std::vector<Setting> settings = [] {
        std::vector<Setting> s;
        s.push_back({"dehaze"});
        Setting dehaze_roi{"dehaze"};
        dehaze_roi.strength = 5;
        dehaze_roi.option = 1;
        // The region ends at column 128 and row 80, so it fits the smallest source used, 176x144,
        // and leaves pixels outside it on all four sides.
        dehaze_roi.roi = {32, 16, 96, 64};
        s.push_back(dehaze_roi);
        s.push_back({"denoise"});  // norb's own mode: 2 frames of delay
        Setting ghost_free{"denoise"};
        ghost_free.option = 1;  // documented: 1 frame of delay
        s.push_back(ghost_free);
        Setting spatial{"denoise"};
        spatial.temporal = false;
        spatial.strength = 5;
        s.push_back(spatial);  // the own mode's single picture
        Setting bilateral{"denoise"};
        bilateral.temporal = false;
        bilateral.option = 1;
        s.push_back(bilateral);  // the documented spatial filter
        s.push_back({"wb"});
        Setting lowlight{"lowlight"};
        lowlight.strength = -10;
        lowlight.option = 0;  // the documented mode, which lifts even a bright scene
        s.push_back(lowlight);
        Setting lowlight_own{"lowlight"};
        lowlight_own.changes_clip = false;  // the own mode leaves a well-exposed scene alone
        s.push_back(lowlight_own);
        Setting hdr{"hdr"};
        hdr.changes_clip = false;  // the default style tone-maps dark scenes only
        s.push_back(hdr);
        Setting hdr_always{"hdr"};
        hdr_always.option = 1;
        s.push_back(hdr_always);
        Setting hdr_frame{"hdr"};
        hdr_frame.temporal = false;
        hdr_frame.option = 2;
        hdr_frame.strength = 2;
        hdr_frame.changes_clip = false;  // style 2 tone-maps dark scenes only
        s.push_back(hdr_frame);
        return s;
    }();
    return settings;
}

class PipelineTest : public ::testing::Test {
protected:
    // googletest runs this once per suite, and PluginModuleTest inherits it, so it can run twice
    // in one process. A repeated gst_init has no effect.
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        // The static keeps the registration to one per process. It makes the element linked into
        // this binary available to gst_parse_launch without a plugin path; the module tests
        // further down load the built plugin in a separate process instead.
        static bool registered = gst_plugin_register_static(
            GST_VERSION_MAJOR, GST_VERSION_MINOR, "norbenhance", "norb video enhancement (test registration)",
            gst_norb_enhance_register, "test", "unknown", "norb", "norb", "norb");
        ASSERT_TRUE(registered);
        TestLog();
    }
};

// The input for the direct run is what the raw branch recorded, so a source that is lossy or
// decoded differently elsewhere cannot cause a false difference. A pipeline that fails to finish
// ends the loop, while differing frames are reported and the next setting still runs.
void CheckAgainstLibrary(const std::string &source, int w, int h, bool gray = false, bool must_change = false) {
    for (const Setting &setting : Settings()) {
        if (gray && !norbtool::FindFunction(setting.function)->takes_mono) continue;
        const std::string element = setting.Properties();
        SCOPED_TRACE(element);
        RunResult r = RunPipeline(Tee(source, element), {"raw", "out"});
        ASSERT_TRUE(r.eos) << r.message << "\n" << r.debug;
        const Video &raw = r.sinks["raw"];
        const Video &out = r.sinks["out"];
        // Without this check a source that produced nothing would pass, as two empty lists compare
        // equal.
        ASSERT_FALSE(raw.frames.empty());
        ExpectFramesEqual(Expected(setting, raw.frames, w, h, gray), out, element);
        // Equality with the library alone would also hold if both sides returned the frames
        // untouched. Settings known to leave this bright clip alone are marked with changes_clip
        // and left out.
        if (must_change && setting.changes_clip) {
            EXPECT_NE(out.frames, raw.frames) << element << " left the clip as it was";
        }
        // Every buffer keeps its own timestamps: output i carries input i's.
        EXPECT_EQ(raw.pts, out.pts) << element;
    }
}

TEST_F(PipelineTest, EveryFunctionOnARealClipMatchesTheLibrary) {
    CheckAgainstLibrary(ClipSource(), kClipW, kClipH, /*gray=*/false, /*must_change=*/true);
}

TEST_F(PipelineTest, EveryFunctionOnVideotestsrcMatchesTheLibrary) {
    CheckAgainstLibrary(
        "videotestsrc num-buffers=6 pattern=ball ! video/x-raw,format=I420,width=320,height=240,framerate=30/1", 320,
        240);
}

// GStreamer pads chroma rows of 324-wide I420 to 164 bytes; the library must
// give the same result as on packed planes.
TEST_F(PipelineTest, PaddedChromaRowsMatchPackedPlanes) {
    // The reference works on the packed frames from the raw branch, with chroma rows of 162 bytes,
    // while the element sees rows of 164. Equal output therefore shows that the padding has no
    // influence.
    for (const char *function : {"denoise", "wb", "hdr"}) {
        const Setting setting{function};
        SCOPED_TRACE(function);
        RunResult r = RunPipeline(Tee("videotestsrc num-buffers=4 pattern=smpte ! "
                                      "video/x-raw,format=I420,width=324,height=180,framerate=30/1",
                                      setting.Properties()),
                                  {"raw", "out"});
        ASSERT_TRUE(r.eos) << r.message << "\n" << r.debug;
        ExpectFramesEqual(Expected(setting, r.sinks["raw"].frames, 324, 180), r.sinks["out"], function);
    }
}

TEST_F(PipelineTest, Gray8TakesLumaOnlyFunctions) {
    CheckAgainstLibrary("videotestsrc num-buffers=4 pattern=ball ! video/x-raw,format=GRAY8,width=320,height=240", 320,
                        240, /*gray=*/true);
}

// The sink pad offers what the function takes: GRAY8 only to the functions
// that take luma-only frames, any width up to the library's maximum (widths
// the library refuses are processed on an extended copy), the library's
// heights, even ones only for dehaze and low light (their kernels print on
// standard output for odd heights).
TEST_F(PipelineTest, OfferedCapsFollowTheFunction) {
    GstElement *e = gst_element_factory_make("norbenhance", nullptr);
    ASSERT_NE(e, nullptr);
    GstPad *sink = gst_element_get_static_pad(e, "sink");
    for (const norbhost::FunctionInfo &f : norbhost::Functions()) {
        SCOPED_TRACE(f.name);
        // One element is reused for all functions, so the property has to be set before the caps
        // are queried. The pad is not linked, so the answer reflects the element alone and no
        // neighbour's limits.
        g_object_set(e, "function", f.type, nullptr);
        GstCaps *caps = gst_pad_query_caps(sink, nullptr);
        const bool even_only = f.type == NORB_FUNC_TYPE_DEHAZE || f.type == NORB_FUNC_TYPE_LOW_LIGHT;
        // The refused sizes break one rule at a time. 7696 is a multiple of 16, so just the
        // maximum rules it out; 142 and 4336 are even, so parity plays no part; 241 lies within
        // the range, so just the even-height rule can refuse it.
        const struct {
            const char *format;
            int width;
            int height;
            bool offered;
        } cases[] = {
            {"I420", 320, 240, true},       {"GRAY8", 320, 240, f.takes_mono},
            {"I420", 324, 240, true},  // a multiple of 4, not of 16
            {"I420", 854, 480, true},  // not a multiple of 4
            {"I420", 853, 480, true},  // odd
            {"I420", 172, 240, true},  // narrower than the library's minimum
            {"I420", 3648, 2736, true},     {"I420", 3840, 2160, true},
            {"I420", 7680, 4320, true},     {"I420", 7696, 240, false},  // wider than the library's maximum
            {"I420", 320, 142, false},                                   // lower than its minimum
            {"I420", 320, 4336, false},                                  // higher than its maximum
            {"I420", 320, 241, !even_only}, {"NV12", 320, 240, false},
        };
        for (const auto &c : cases) {
            GstCaps *probe = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, c.format, "width", G_TYPE_INT,
                                                 c.width, "height", G_TYPE_INT, c.height, "framerate",
                                                 GST_TYPE_FRACTION, 30, 1, nullptr);
            EXPECT_EQ(gst_caps_can_intersect(caps, probe), c.offered) << c.format << " " << c.width << "x" << c.height;
            gst_caps_unref(probe);
        }
        gst_caps_unref(caps);
    }
    gst_object_unref(sink);
    gst_object_unref(e);
}

// The temporal filters really work late on this clip, each by its mode's
// most delay (the classic filter one call, the own mode two), so the
// timestamp tests below are not vacuous.
TEST_F(PipelineTest, TemporalDenoiseOnTheClipHandsBackEarlierFrames) {
    // The largest delay is checked from two sides: MaxDelay has to state it, and the calls have to
    // reach it.
    const struct {
        int32_t option;
        int32_t delay;
    } modes[] = {{0, 1}, {NORB_MODE_OWN, 2}};
    for (const auto &mode : modes) {
        SCOPED_TRACE("option " + std::to_string(mode.option));
        std::ifstream in(kClip, std::ios::binary);
        const size_t bytes = kClipW * kClipH * 3 / 2;
        norbtest::Frame frame(kClipW, kClipH);
        norbtest::Instance instance(frame.Config());
        ASSERT_EQ(instance.init_result(), XERROR_NONE);
        const ProcessParam p = norbtest::WholeFrame(NORB_FUNC_TYPE_DENOISE, frame, 3, mode.option, 1);
        EXPECT_EQ(norbhost::MaxDelay(p), mode.delay);
        int32_t most = 0;
        Bytes buf(bytes);
        // The loop ends at the first short read, so a partial frame is never processed. The frame
        // is filled afresh each time because the call writes its output over the input planes.
        while (in.read(reinterpret_cast<char *>(buf.data()), static_cast<std::streamsize>(bytes))) {
            // src runs on through all three planes: the file is packed, while the frame's rows may
            // lie further apart.
            const uint8_t *src = buf.data();
            for (int i = 0; i < 3; ++i) {
                for (int r = 0; r < frame.Height(i); ++r, src += frame.Width(i))
                    std::copy(src, src + frame.Width(i), &frame.At(i, r, 0));
            }
            ASSERT_EQ(instance.Process(p, frame), XERROR_NONE);
            // The delay differs between calls. The first call has no earlier frame to give back
            // and cannot be late, so just the maximum over the clip says how late the mode gets.
            most = std::max(most, norbhost::LastCall(instance.get()).delay);
        }
        EXPECT_EQ(most, mode.delay);
    }
}

// The temporal modes of denoise the element is checked in: norb's own (2
// frames held) and the documented ghost-free and classic ones (1 frame).
std::vector<Setting> TemporalModes() {
    // The order is relied on elsewhere: tests take index 0 as norb's own mode and index 1 as the
    // ghost-free one.
    std::vector<Setting> modes;
    for (int32_t option : {NORB_MODE_OWN, 1, 0}) {
        Setting s{"denoise"};
        s.option = option;
        modes.push_back(s);
    }
    return modes;
}

TEST_F(PipelineTest, TemporalDenoiseKeepsTimestampsWithContent) {
    for (const Setting &setting : TemporalModes()) {
        SCOPED_TRACE(setting.Properties());
        RunResult r = RunPipeline(Tee(ClipSource(), setting.Properties()), {"raw", "out"});
        ASSERT_TRUE(r.eos) << r.message << "\n" << r.debug;
        const Video &out = r.sinks["out"];
        ASSERT_EQ(out.frames.size(), r.sinks["raw"].frames.size()) << "the held frames must come out at end of stream";
        // Guards the comparison below. If the source gave no timestamps, or equal ones, both lists
        // would still match and prove nothing about which frame carries which time.
        for (size_t i = 1; i < out.pts.size(); ++i) EXPECT_GT(out.pts[i], out.pts[i - 1]);
        EXPECT_EQ(out.pts, r.sinks["raw"].pts);
        ExpectFramesEqual(Expected(setting, r.sinks["raw"].frames, kClipW, kClipH), out, setting.Properties());
    }
}

// Frames pushed through appsrc, each with its own caps, timestamps 1/15 s apart.
struct Segment {
    int w;
    int h;
    std::vector<Bytes> frames;
    // When null, PushSegments leaves the field out of the caps, so the element falls back to
    // GStreamer's default for the size.
    const char *colorimetry = nullptr;  // the caps' colorimetry (null: none given)
};

// Reads from the start and drops the frames before first. A clip that ends early gives fewer
// frames, not a failure.
std::vector<Bytes> ClipFrames(size_t first, size_t count) {
    std::ifstream in(kClip, std::ios::binary);
    const size_t bytes = kClipW * kClipH * 3 / 2;
    std::vector<Bytes> frames;
    Bytes buf(bytes);
    for (size_t i = 0;
         i < first + count && in.read(reinterpret_cast<char *>(buf.data()), static_cast<std::streamsize>(bytes)); ++i)
        if (i >= first) frames.push_back(buf);
    return frames;
}

// The size comes from the file's own header, so the caller has to build its Segment from the
// returned w and h.
std::vector<Bytes> Y4mFrames(const std::string &name, int *w, int *h) {
    norbtool::VideoReader reader;
    std::string error;
    EXPECT_TRUE(reader.Open(norbtest::DataPath(name), 0, 0, &error)) << error;
    *w = reader.format().width;
    *h = reader.format().height;
    std::vector<Bytes> frames;
    Bytes frame;
    std::string params;
    while (reader.Read(&frame, &params, &error) == norbtool::VideoReader::Result::kFrame) frames.push_back(frame);
    return frames;
}

// No video meta is attached, so GStreamer assumes its default I420 layout, which rounds rows up to
// a multiple of 4 bytes. The packed frame matches that for widths such as 176 and 320, with chroma
// rows of 88 and 160 bytes. Other layouts need a maker that describes its planes.
GstBuffer *PackedBuffer(const Segment &, const Bytes &frame, GstClockTime pts) {
    GstBuffer *buffer = gst_buffer_new_memdup(frame.data(), frame.size());
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 15;
    return buffer;
}

// make decides how a frame is laid out in memory, while caps, timestamps and order are handled
// here. It returns a buffer whose one reference this function releases.
void PushSegments(GstElement *pipeline, const std::vector<Segment> &segments,
                  const std::function<GstBuffer *(const Segment &, const Bytes &, GstClockTime)> &make = PackedBuffer) {
    GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    // Time runs on across segments, so a change of size does not restart the timestamps.
    // GST_SECOND / 15 rounds down to 66666666 ns and is added up, so frame i sits exactly at i *
    // (GST_SECOND / 15), the expression the tests compare with.
    GstClockTime pts = 0;
    for (const Segment &s : segments) {
        GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, s.w,
                                            "height", G_TYPE_INT, s.h, "framerate", GST_TYPE_FRACTION, 15, 1, nullptr);
        if (s.colorimetry != nullptr) gst_caps_set_simple(caps, "colorimetry", G_TYPE_STRING, s.colorimetry, nullptr);
        for (const Bytes &frame : s.frames) {
            GstBuffer *buffer = make(s, frame, pts);
            pts += GST_SECOND / 15;
            // Pushing a sample also hands appsrc its caps, so when they differ from the last ones
            // a new caps event travels ahead of the buffer. The sample holds its own reference to
            // the buffer and the push takes over neither, hence the two unrefs.
            GstSample *sample = gst_sample_new(buffer, caps, nullptr, nullptr);
            EXPECT_EQ(gst_app_src_push_sample(GST_APP_SRC(src), sample), GST_FLOW_OK);
            gst_sample_unref(sample);
            gst_buffer_unref(buffer);
        }
        gst_caps_unref(caps);
    }
    // Without this the run would wait for its timeout. It is also what makes a temporal mode give
    // out the frames it still holds.
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    gst_object_unref(src);
}

// Time format is needed for the buffers' timestamps to count as stream time; appsrc uses bytes
// unless told.
const char *kAppSrc = "appsrc name=src format=time ! ";

TEST_F(PipelineTest, RenegotiationReopensTheInstance) {
    Segment big;
    big.frames = Y4mFrames("tree-320x240-2f.y4m", &big.w, &big.h);
    const Segment small{kClipW, kClipH, ClipFrames(0, 4)};
    // Going back to the first size shows that nothing is left over from the earlier run: the third
    // segment has to give the same output as the first.
    const std::vector<Segment> segments = {big, small, big};
    std::vector<Setting> settings = TemporalModes();
    settings.push_back({"wb"});
    settings.push_back({"hdr"});
    for (const Setting &setting : settings) {
        const std::string function = setting.Properties();
        SCOPED_TRACE(function);
        RunResult r = RunPipeline(kAppSrc + setting.Properties() + " ! appsink name=out", {"out"},
                                  [&](GstElement *p) { PushSegments(p, segments); });
        ASSERT_TRUE(r.eos) << r.message << "\n" << r.debug;
        Video expected;
        // Expected runs once per segment, so the reference restarts its history at each change of
        // size. For the temporal modes this also requires the held frames of one size to come out
        // before the first frame of the next.
        for (const Segment &s : segments) {
            for (Bytes &f : Expected(setting, s.frames, s.w, s.h)) {
                expected.frames.push_back(f);
                expected.sizes.emplace_back(s.w, s.h);
            }
        }
        ExpectFramesEqual(expected.frames, r.sinks["out"], function);
        EXPECT_EQ(expected.sizes, r.sinks["out"].sizes);
        // Checked over the whole stream, so a frame lost, doubled or out of order at a change of
        // size shows up here even if its pixels match.
        for (size_t i = 0; i < r.sinks["out"].pts.size(); ++i) EXPECT_EQ(r.sinks["out"].pts[i], i * (GST_SECOND / 15));
    }
}

// The caps' range and matrix reach an own mode as the library's flags, as
// the tool passes a container's: the output is the library's for a stream of
// those facts (and a full-range stream's differs from a limited one's).
TEST_F(PipelineTest, CapsRangeAndMatrixReachTheOwnMode) {
    // This has to be a copy: the vector returned by TemporalModes is gone at the end of the
    // statement.
    const Setting own = TemporalModes()[0];
    const std::vector<Bytes> frames = ClipFrames(0, 6);
    const struct {
        const char *colorimetry;
        bool full_range;
        bool bt709;
    } cases[] = {
        {"bt601", false, false},
        {"bt709", false, true},
        {"1:4:0:0", true, false},  // full range, BT.601
        {"1:3:5:1", true, true},   // full range, BT.709
    };
    const std::vector<Bytes> limited = Expected(own, frames, kClipW, kClipH);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.colorimetry);
        Segment clip{kClipW, kClipH, frames, c.colorimetry};
        RunResult r = RunPipeline(kAppSrc + own.Properties() + " ! appsink name=out", {"out"},
                                  [&](GstElement *p) { PushSegments(p, {clip}); });
        ASSERT_TRUE(r.eos) << r.message << "\n" << r.debug;
        norbhost::StreamFacts facts;
        facts.full_range = c.full_range;
        facts.bt709 = c.bt709;
        const std::vector<Bytes> expected = Expected(own, frames, kClipW, kClipH, false, facts);
        ExpectFramesEqual(expected, r.sinks["out"], c.colorimetry);
        // Just the range is required to change the picture. For bt709 in limited range the test
        // compares with the library but does not demand a visible difference, as the matrix may
        // not matter on this clip.
        if (c.full_range) {
            EXPECT_NE(expected, limited) << "the range makes no difference on this clip";
        }
    }
}

// Buffers whose planes start off 16-byte boundaries and whose rows carry
// padding (told by their video meta): processed through an aligned copy, and
// the padding bytes stay as they were.
TEST_F(PipelineTest, UnalignedPaddedBuffersGoThroughAnAlignedCopy) {
    const Segment clip{kClipW, kClipH, ClipFrames(0, 4)};
    constexpr int kPad = 0xA5;
    // Rows of 216, 112 and 112 bytes for 176, 88 and 88 visible ones.
    gint strides[3] = {kClipW + 40, kClipW / 2 + 24, kClipW / 2 + 24};
    const auto make = [&](const Segment &s, const Bytes &frame, GstClockTime pts) {
        gsize offsets[3];
        gsize size = 3;  // the frame starts 3 bytes into the memory
        // With the 5 extra bytes between planes the offsets come to 3, 31112 and 39181, which
        // leave 3, 8 and 13 when divided by 16. No plane sits on a 16-byte boundary counted from
        // the start of the buffer, and the three are off by different amounts.
        for (int i = 0; i < 3; ++i) {
            offsets[i] = size;
            size += static_cast<gsize>(strides[i]) * (i == 0 ? s.h : s.h / 2) + (i < 2 ? 5 : 0);
        }
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        std::fill(map.data, map.data + size, static_cast<uint8_t>(kPad));
        const uint8_t *src = frame.data();
        for (int i = 0; i < 3; ++i) {
            const int w = i == 0 ? s.w : s.w / 2;
            const int rows = i == 0 ? s.h : s.h / 2;
            for (int r = 0; r < rows; ++r, src += w) std::copy(src, src + w, map.data + offsets[i] + r * strides[i]);
        }
        gst_buffer_unmap(buffer, &map);
        // The meta is the one place where this layout is told. Without it the planes would be
        // taken from the caps' default layout and the rows read from the wrong bytes.
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420, s.w, s.h, 3, offsets,
                                       strides);
        GST_BUFFER_PTS(buffer) = pts;
        return buffer;
    };
    for (const char *function : {"dehaze", "denoise", "wb"}) {
        const Setting setting{function};
        SCOPED_TRACE(function);
        RunResult r = RunPipeline(kAppSrc + setting.Properties() + " ! appsink name=out", {"out"},
                                  [&](GstElement *p) { PushSegments(p, {clip}, make); });
        ASSERT_TRUE(r.eos) << r.message << "\n" << r.debug;
        ExpectFramesEqual(Expected(setting, clip.frames, kClipW, kClipH), r.sinks["out"], function);
    }
}

TEST_F(PipelineTest, PaddingOfUnalignedBuffersIsLeftAlone) {
    // One buffer, one function: the bytes between and after the rows.
    const Bytes frame = ClipFrames(0, 1)[0];
    // Rows of 184, 96 and 96 bytes put the planes at 1, 26497 and 33409 in 40321 bytes, each one
    // byte past a multiple of 16.
    gint strides[3] = {kClipW + 8, kClipW / 2 + 8, kClipW / 2 + 8};
    gsize offsets[3] = {1, 0, 0};
    offsets[1] = offsets[0] + static_cast<gsize>(strides[0]) * kClipH;
    offsets[2] = offsets[1] + static_cast<gsize>(strides[1]) * kClipH / 2;
    const gsize size = offsets[2] + static_cast<gsize>(strides[2]) * kClipH / 2;
    Bytes memory(size, 0x5A);
    const uint8_t *src = frame.data();
    // Marks the bytes that belong to the picture; the rest, including the one before the first
    // row, has to survive unchanged.
    std::vector<bool> visible(size, false);
    for (int i = 0; i < 3; ++i) {
        const int w = i == 0 ? kClipW : kClipW / 2;
        const int rows = i == 0 ? kClipH : kClipH / 2;
        for (int r = 0; r < rows; ++r, src += w) {
            std::copy(src, src + w, memory.begin() + offsets[i] + r * strides[i]);
            std::fill(visible.begin() + offsets[i] + r * strides[i], visible.begin() + offsets[i] + r * strides[i] + w,
                      true);
        }
    }
    // RunPipeline is no help here: AppendSample keeps the visible bytes only, and this test needs
    // the buffer's whole memory.
    GstElement *pipeline = gst_parse_launch("appsrc name=src format=time ! norbenhance function=wb ! appsink name=out",
                                            nullptr);
    ASSERT_NE(pipeline, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstElement *srcel = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstBuffer *buffer = gst_buffer_new_memdup(memory.data(), memory.size());
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420, kClipW, kClipH, 3, offsets,
                                   strides);
    GST_BUFFER_PTS(buffer) = 0;
    GstCaps *caps = gst_caps_from_string("video/x-raw,format=I420,width=176,height=144,framerate=15/1");
    GstSample *sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    ASSERT_EQ(gst_app_src_push_sample(GST_APP_SRC(srcel), sample), GST_FLOW_OK);
    gst_sample_unref(sample);
    gst_caps_unref(caps);
    gst_buffer_unref(buffer);
    gst_app_src_end_of_stream(GST_APP_SRC(srcel));
    // Blocks until a sample arrives and gives null if the stream ended without one, so no wait on
    // the bus is needed.
    GstSample *out = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    ASSERT_NE(out, nullptr);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(gst_sample_get_buffer(out), &map, GST_MAP_READ));
    // The index i below means the same byte before and after only if the output kept the input's
    // layout, so the sizes have to agree first.
    ASSERT_EQ(map.size, size);
    size_t changed_padding = 0;
    for (size_t i = 0; i < size; ++i)
        if (!visible[i] && map.data[i] != 0x5A) ++changed_padding;
    EXPECT_EQ(changed_padding, 0u);
    gst_buffer_unmap(gst_sample_get_buffer(out), &map);
    gst_sample_unref(out);
    gst_object_unref(srcel);
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

// A change of the settings just before frame 4 arrives, on the streaming
// thread.
struct Switch {
    GstElement *element;
    const char *property;
    // An int serves enum, boolean and int properties alike, because g_object_set reads all three
    // from its variable arguments as int.
    int value;
};

// The probe sits on the element's sink pad and runs before the buffer enters the element, so frame
// 4, at 4 * 66666666 = 266666664 ns, is the first to meet the new value. Setting the property from
// the test thread would hit a different frame on each run.
GstPadProbeReturn SwitchAtFrame4(GstPad *, GstPadProbeInfo *info, gpointer data) {
    const auto *change = static_cast<const Switch *>(data);
    if (GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)) == 4 * (GST_SECOND / 15))
        g_object_set(change->element, change->property, change->value, nullptr);
    return GST_PAD_PROBE_OK;
}

// Leaving temporal denoise mid-stream, or a change of its mode's delay,
// pushes the held frames first (each with its own timestamps); the frames
// from the switch on are a new stream.
TEST_F(PipelineTest, SwitchingAwayFromTemporalDenoiseFlushesTheHeldFrames) {
    const std::vector<Bytes> frames = ClipFrames(0, 8);
    const Segment clip{kClipW, kClipH, frames};
    const std::vector<Setting> modes = TemporalModes();
    const Setting &own = modes[0];
    const Setting &ghost_free = modes[1];
    Setting spatial{"denoise"};
    // The option has to be given explicitly: the run starts with it set on the element, and an
    // explicit value stays when another property changes. The same holds for own_wb below and for
    // the wb case that keeps option 1.
    spatial.option = NORB_MODE_OWN;
    spatial.temporal = false;
    Setting own_wb{"wb"};
    own_wb.option = NORB_MODE_OWN;
    // after is what the element's properties add up to once the one property has changed. The last
    // two cases keep the function and change just the delay, from 1 frame to 2 and from 2 to 1.
    const struct {
        Setting before;
        const char *property;
        int value;
        Setting after;
    } cases[] = {
        {own, "function", NORB_FUNC_TYPE_WB, own_wb},
        {ghost_free, "function", NORB_FUNC_TYPE_WB, {"wb", INT_MIN, 1}},
        {own, "temporal", FALSE, spatial},
        {ghost_free, "option", NORB_MODE_OWN, own},
        {own, "option", 1, ghost_free},
    };
    for (const auto &c : cases) {
        const std::string what = c.before.Properties() + ", then " + c.property + "=" + std::to_string(c.value);
        SCOPED_TRACE(what);
        Switch change{nullptr, c.property, c.value};  // lives as long as the pipeline
        RunResult r = RunPipeline(
            kAppSrc + c.before.Properties() + " name=enh ! appsink name=out", {"out"}, [&](GstElement *p) {
                // The pipeline exists but has received no buffer yet, so the probe is in place
                // before frame 0. The pointer stays valid after the unref because the pipeline
                // holds the element until the run is over.
                change.element = gst_bin_get_by_name(GST_BIN(p), "enh");
                GstPad *pad = gst_element_get_static_pad(change.element, "sink");
                gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, SwitchAtFrame4, &change, nullptr);
                gst_object_unref(pad);
                gst_object_unref(change.element);
                PushSegments(p, {clip});
            });
        ASSERT_TRUE(r.eos) << r.message << "\n" << r.debug;
        // Frames 0 to 3 and 4 to 7 are enhanced as two separate streams. Equality therefore
        // demands both that the held frames are finished with the old settings and that no history
        // reaches the new ones.
        std::vector<Bytes> expected = Expected(c.before, {frames.begin(), frames.begin() + 4}, kClipW, kClipH);
        for (Bytes &f : Expected(c.after, {frames.begin() + 4, frames.end()}, kClipW, kClipH)) expected.push_back(f);
        ExpectFramesEqual(expected, r.sinks["out"], what);
        for (size_t i = 0; i < r.sinks["out"].pts.size(); ++i) EXPECT_EQ(r.sinks["out"].pts[i], i * (GST_SECOND / 15));
    }
}

// A setting the library refuses stops the stream with an element error that
// carries the library's failed condition.
TEST_F(PipelineTest, RefusedSettingsBecomeElementErrors) {
    Setting strong{"dehaze"};
    strong.strength = 9;
    Setting saturated{"dehaze"};
    saturated.option = 6;
    Setting outside{"wb"};
    // On the 176-wide clip this region would end at column 200.
    outside.roi = {100, 0, 100, 0};
    for (const Setting &setting : {strong, saturated, outside}) {
        const std::string element = setting.Properties();
        SCOPED_TRACE(element);
        // The condition the library logs for this setting, called directly.
        std::string condition;
        {
            // The capture is confined to this block so that it is gone before the pipeline runs.
            // Clearing it after the instance is opened leaves just the messages of the refused
            // call.
            norbtest::LogCapture log;
            norbtest::Frame frame(kClipW, kClipH);
            norbtest::Instance instance(frame.Config());
            log.Clear();
            const norbtool::RunRequest request = setting.Request(kClipW, kClipH);
            ProcessParam p = norbtest::WholeFrame(request.function->type, frame, request.strength, request.option);
            // WholeFrame has set a region covering the frame, so the setting's own region has to
            // replace it for the bad one to reach the library.
            p.roi = request.roi;
            ASSERT_NE(instance.Process(p, frame), XERROR_NONE);
            ASSERT_FALSE(log.Conditions().empty());
            condition = log.Conditions()[0];
        }
        RunResult r = RunPipeline(ClipSource() + " ! " + element + " ! appsink name=out", {"out"});
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.domain, GST_LIBRARY_ERROR);
        EXPECT_EQ(r.code, GST_LIBRARY_ERROR_FAILED);
        EXPECT_NE(r.message.find("XERROR_RUN"), std::string::npos) << r.message;
        EXPECT_NE(r.debug.find(condition), std::string::npos) << "debug: " << r.debug << "\ncondition: " << condition;
        // The refused frame must not go downstream unprocessed.
        EXPECT_TRUE(r.sinks["out"].frames.empty());
    }
}

// A buffer smaller than a frame of its caps stops the stream with an element
// error naming both sizes, in place and on the temporal path alike.
TEST_F(PipelineTest, BuffersSmallerThanTheirCapsAreElementErrors) {
    const Segment clip{kClipW, kClipH, ClipFrames(0, 1)};
    const size_t bytes = clip.frames[0].size();
    // The caps still promise 38016 bytes per frame while the buffer holds 19008; the message has
    // to give both numbers.
    const auto half = [](const Segment &, const Bytes &frame, GstClockTime pts) {
        GstBuffer *buffer = gst_buffer_new_memdup(frame.data(), frame.size() / 2);
        GST_BUFFER_PTS(buffer) = pts;
        return buffer;
    };
    // Two functions, because wb and temporal denoise map their buffers on different paths, and
    // each has to notice the short one.
    for (const char *function : {"wb", "denoise"}) {
        SCOPED_TRACE(function);
        RunResult r = RunPipeline(kAppSrc + Setting{function}.Properties() + " ! appsink name=out", {"out"},
                                  [&](GstElement *p) { PushSegments(p, {clip}, half); });
        ASSERT_TRUE(r.error) << "a short buffer went on unprocessed";
        EXPECT_EQ(r.domain, GST_STREAM_ERROR);
        EXPECT_EQ(r.code, GST_STREAM_ERROR_FORMAT);
        EXPECT_NE(r.message.find(std::to_string(bytes / 2) + " bytes"), std::string::npos) << r.message;
        EXPECT_NE(r.message.find(std::to_string(bytes) + " bytes"), std::string::npos) << r.message;
        EXPECT_TRUE(r.sinks["out"].frames.empty());
    }
}

// A video meta whose planes do not fit the buffer stops the stream with an
// element error naming the plane before a pixel is touched: planes that start
// inside the buffer and run past its end (in place and through the aligned
// copy alike), and rows wider than their stride.
TEST_F(PipelineTest, VideoMetaPlanesOutsideTheirBufferAreElementErrors) {
    const Segment clip{kClipW, kClipH, ClipFrames(0, 1)};
    // The sizes come to 25344 bytes of luma, 6336 for each chroma plane and 38016 in all. The
    // buffer always has the full size, so just the meta can be at fault.
    constexpr gsize kLuma = kClipW * kClipH;
    constexpr gsize kChroma = kLuma / 4;
    constexpr gsize kSize = kLuma + 2 * kChroma;
    constexpr gint kW = kClipW;
    constexpr gint kC = kClipW / 2;
    struct Case {
        const char *name;
        gsize offsets[3];
        gint strides[3];
        const char *message;
    };
    // With padded chroma, 72 rows of 91 bytes starting at 25344 still end inside the buffer, but
    // from 31680 they pass 38016, so plane 2 is the one named. In the negative case, rows walked
    // backwards from 37928 would stay inside the buffer, and the stride is refused all the same.
    const Case cases[] = {
        {"last chroma plane starts 16 bytes before the end", {0, kLuma, kSize - 16}, {kW, kC, kC}, "plane 2 "},
        {"luma rows twice as long as the buffer holds", {0, kLuma, kLuma + kChroma}, {2 * kW, kC, kC}, "plane 0 "},
        {"padded chroma rows run past the end", {0, kLuma, kLuma + kChroma}, {kW, kC + 3, kC + 3}, "plane 2 "},
        {"luma stride narrower than the rows", {0, kLuma, kLuma + kChroma}, {kW - 16, kC, kC}, "plane 0 "},
        {"negative chroma stride", {0, kLuma, kSize - kC}, {kW, kC, -kC}, "plane 2 "},
    };
    for (const Case &c : cases) {
        const auto make = [&](const Segment &s, const Bytes &frame, GstClockTime pts) {
            GstBuffer *buffer = gst_buffer_new_memdup(frame.data(), kSize);
            gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420, s.w, s.h, 3,
                                           const_cast<gsize *>(c.offsets), const_cast<gint *>(c.strides));
            GST_BUFFER_PTS(buffer) = pts;
            return buffer;
        };
        for (const char *function : {"wb", "denoise"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + function);
            RunResult r = RunPipeline(kAppSrc + Setting{function}.Properties() + " ! appsink name=out", {"out"},
                                      [&](GstElement *p) { PushSegments(p, {clip}, make); });
            ASSERT_TRUE(r.error) << "a buffer whose meta does not fit it was processed";
            EXPECT_EQ(r.domain, GST_STREAM_ERROR);
            EXPECT_EQ(r.code, GST_STREAM_ERROR_FORMAT);
            EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
            // A frame appearing here would mean the element had let a buffer through before
            // checking its planes.
            EXPECT_TRUE(r.sinks["out"].frames.empty());
        }
    }
}

// ---------------------------------------------------------------------------
// Sizes the library cannot take whole.

// A frame in file layout (Y of w x h, U and V of (w+1)/2 x (h+1)/2) as a frame
// of w2 x h2: cropped, or extended by repeating each plane's last column and row.
Bytes Reshape(const Bytes &frame, int w, int h, int w2, int h2) {
    // One loop does both jobs: min holds the index at the last source column or row when extending
    // and never takes effect when cropping. From 853 to 856 columns, luma columns 853 to 855
    // repeat column 852, and chroma column 427 repeats 426.
    Bytes out;
    size_t plane = 0;
    for (int i = 0; i < 3; ++i) {
        const int pw = i == 0 ? w : (w + 1) / 2;
        const int ph = i == 0 ? h : (h + 1) / 2;
        const int qw = i == 0 ? w2 : (w2 + 1) / 2;
        const int qh = i == 0 ? h2 : (h2 + 1) / 2;
        for (int r = 0; r < qh; ++r)
            for (int c = 0; c < qw; ++c)
                out.push_back(frame[plane + static_cast<size_t>(std::min(r, ph - 1)) * pw + std::min(c, pw - 1)]);
        // Moves on by the size of the source plane, not of the one just written, as the two
        // differ.
        plane += static_cast<size_t>(pw) * ph;
    }
    return out;
}

// The library's output on the frames extended to work_w x work_h, cropped back.
std::vector<Bytes> ExpectedExtended(const Setting &setting, const std::vector<Bytes> &frames, int w, int h, int work_w,
                                    int work_h) {
    // The setting is resolved against the extended size, so a region left at its default covers
    // the added columns and rows too. A region with its own width and height stays as given.
    std::vector<Bytes> extended;
    for (const Bytes &f : frames) extended.push_back(Reshape(f, w, h, work_w, work_h));
    std::vector<Bytes> out;
    for (const Bytes &f : Expected(setting, extended, work_w, work_h)) out.push_back(Reshape(f, work_w, work_h, w, h));
    return out;
}

void CheckExtended(const std::string &source, const Setting &setting, int w, int h, int work_w, int work_h) {
    const std::string element = setting.Properties();
    SCOPED_TRACE(element + " on " + std::to_string(w) + "x" + std::to_string(h));
    RunResult r = RunPipeline(Tee(source, element), {"raw", "out"});
    ASSERT_TRUE(r.eos) << r.message << "\n" << r.debug;
    const Video &raw = r.sinks["raw"];
    const Video &out = r.sinks["out"];
    ASSERT_FALSE(raw.frames.empty());
    ExpectFramesEqual(ExpectedExtended(setting, raw.frames, w, h, work_w, work_h), out, element);
    EXPECT_EQ(out.pts, raw.pts);
    // The extended copy must not show outside: the caps downstream keep the stream's own size.
    for (const auto &size : out.sizes) EXPECT_EQ(size, std::make_pair(w, h));
}

// Widths the library refuses for the function, and for dehaze over the whole
// frame heights that would leave its bottom rows unenhanced, are processed
// on a copy extended by repeating the last column and row, then cropped, as
// the tool does; the real clip scaled to each size.
TEST_F(PipelineTest, SizesTheLibraryCannotTakeWholeGoThroughAnExtendedCopy) {
    Setting spatial{"denoise"};
    spatial.temporal = false;
    Setting region{"dehaze"};
    // Ends at column 816 and row 1016, well inside 854x1080. Because it does not cover the whole
    // frame, the case below keeps the height at 1080.
    region.roi = {16, 16, 800, 1000};
    // In this table the widths for wb, denoise and hdr go up to the next multiple of 8, 854 to
    // 856, and those for dehaze and low light to the next multiple of 16, 854 to 864 and 324 to
    // 336. Just the whole-frame dehaze case also gains rows, 1080 to 1088.
    const struct {
        Setting setting;
        int w, h;            // the stream
        int work_w, work_h;  // the frame the library works on
    } cases[] = {
        {Setting{"wb"}, 854, 480, 856, 480},
        {Setting{"denoise"}, 854, 480, 856, 480},
        {Setting{"dehaze"}, 854, 480, 864, 480},
        {Setting{"lowlight"}, 324, 240, 336, 240},
        {Setting{"dehaze"}, 1920, 1080, 1920, 1088},  // its bottom 8 rows enhanced too
        {region, 854, 1080, 864, 1080},               // a region of its own: the rows as they are
        {Setting{"hdr"}, 853, 481, 856, 481},         // odd: 427 x 241 chroma
        {spatial, 170, 144, 176, 144},                // narrower than the library's minimum
    };
    for (const auto &c : cases) {
        CheckExtended(ClipSource() + " ! videoscale ! video/x-raw,width=" + std::to_string(c.w) +
                          ",height=" + std::to_string(c.h),
                      c.setting, c.w, c.h, c.work_w, c.work_h);
    }
}

// The README's pipeline on an 854-wide webm: vp8dec's fixed caps need no videoscale.
TEST_F(PipelineTest, An854WideWebmNeedsNoVideoscale) {
    // A missing factory would make the pipeline description fail to parse, which would look like a
    // fault of the element, so the test is skipped instead.
    for (const char *factory : {"vp8enc", "webmmux", "matroskademux", "vp8dec"}) {
        GstElementFactory *f = gst_element_factory_find(factory);
        if (f == nullptr) GTEST_SKIP() << factory << " is not installed (gstreamer1.0-plugins-good)";
        gst_object_unref(f);
    }
    const std::string webm = std::string(NORB_GST_TEST_SCRATCH) + "/tree-854x480.webm";
    // Run without sinks to look at: reaching the end of the stream is what shows that the file has
    // been written completely.
    RunResult made = RunPipeline(ClipSource() +
                                     " ! videoscale ! video/x-raw,width=854,height=480 ! vp8enc ! webmmux ! "
                                     "filesink location=" +
                                     webm,
                                 {});
    ASSERT_TRUE(made.eos) << made.message;
    // Nothing stands between the decoder and the element that could convert the size, so the
    // pipeline runs only if the sink pad accepts 854 itself. VP8 is lossy, but the reference
    // starts from the decoded frames.
    CheckExtended("filesrc location=" + webm + " ! matroskademux ! vp8dec", Setting{"dehaze"}, 854, 480, 864, 480);
    std::remove(webm.c_str());
}

// The everyday pipeline: an H.264 mp4 through decodebin, whose decoder
// (avdec_h264) is in gstreamer1.0-libav, which install_deps.sh installs.
TEST_F(PipelineTest, AnH264Mp4ThroughDecodebinMatchesTheLibrary) {
    if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string mp4 = std::string(NORB_GST_TEST_SCRATCH) + "/tree-h264.mp4";
    // The size and rate have to be given because the clip has no header. -y replaces a file left
    // behind by an earlier run, where ffmpeg would otherwise stop to ask.
    const std::string make = "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 176x144 -r 15 -i " + kClip +
                             " -c:v libx264 -pix_fmt yuv420p " + mp4;
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    // The file is decoded anew for every setting, and each run compares against its own decoded
    // frames, so the loss in encoding does not matter.
    CheckAgainstLibrary("filesrc location=" + mp4 + " ! decodebin ! videoconvert ! video/x-raw,format=I420", kClipW,
                        kClipH);
    std::remove(mp4.c_str());
}

// Sizes the element cannot take at all: an element error naming the limit
// when the caps are set (appsrc, like a decoder, sets fixed caps unasked).
TEST_F(PipelineTest, SizesBeyondTheLimitsAreRefusedWhenTheCapsAreSet) {
    const struct {
        const char *function;
        int w, h;
        const char *limit;
    } cases[] = {
        {"wb", 7696, 480, "maximum of 7680 x 4320"},       {"hdr", 320, 4336, "maximum of 7680 x 4320"},
        {"denoise", 320, 142, "minimum of 176 x 144"},     {"dehaze", 320, 241, "even frame heights only"},
        {"lowlight", 320, 241, "even frame heights only"},
    };
    for (const auto &c : cases) {
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        SCOPED_TRACE(std::string(c.function) + " on " + size);
        // The buffer gets the full size its caps ask for, 77120 + 2 * 19360 = 115840 bytes for
        // 320x241, so that the error can come from the frame size and not from a short buffer.
        const size_t bytes = static_cast<size_t>(c.w) * c.h + 2 * static_cast<size_t>((c.w + 1) / 2) * ((c.h + 1) / 2);
        const Segment segment{c.w, c.h, {Bytes(bytes, 100)}};
        RunResult r = RunPipeline(kAppSrc + Setting{c.function}.Properties() + " ! appsink name=out", {"out"},
                                  [&](GstElement *p) { PushSegments(p, {segment}); });
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.domain, GST_STREAM_ERROR);
        EXPECT_EQ(r.code, GST_STREAM_ERROR_FORMAT);
        EXPECT_NE(r.message.find(c.limit), std::string::npos) << r.message;
        // The message has to name the size of the stream besides the limit, so that a user can see
        // which of the two to change.
        EXPECT_NE(r.message.find(size), std::string::npos) << r.message;
        EXPECT_TRUE(r.sinks["out"].frames.empty());
    }
}

// The texts gst-inspect shows speak of the element's properties, not of the
// tool's options.
TEST_F(PipelineTest, PropertyTextsNameTheElementsProperties) {
    GstElement *e = gst_element_factory_make("norbenhance", nullptr);
    ASSERT_NE(e, nullptr);
    guint n = 0;
    GParamSpec **props = g_object_class_list_properties(G_OBJECT_GET_CLASS(e), &n);
    std::string denoise;
    for (guint i = 0; i < n; ++i) {
        // The list also holds properties inherited from GStreamer's base classes, whose texts are
        // not ours to check.
        if (props[i]->owner_type != GST_TYPE_NORB_ENHANCE) continue;
        const std::string blurb = g_param_spec_get_blurb(props[i]);
        EXPECT_EQ(blurb.find("--"), std::string::npos) << props[i]->name << ": " << blurb;
        if (!G_IS_PARAM_SPEC_ENUM(props[i])) continue;
        GEnumClass *values = G_PARAM_SPEC_ENUM(props[i])->enum_class;
        // For a GStreamer enum, value_name holds the descriptive text and value_nick the short
        // word typed on a command line.
        for (guint v = 0; v < values->n_values; ++v) {
            const std::string text = values->values[v].value_name;
            EXPECT_EQ(text.find("--"), std::string::npos) << values->values[v].value_nick << ": " << text;
            if (values->values[v].value == NORB_FUNC_TYPE_DENOISE) denoise = text;
        }
    }
    // Frees the array alone; the property specs belong to the class.
    g_free(props);
    // If the denoise value was never met, the string is still empty and this check fails, so the
    // loop cannot pass by finding nothing.
    EXPECT_NE(denoise.find("temporal=false"), std::string::npos) << denoise;
    gst_object_unref(e);
}

// Reads the answer, so it has to be installed as a probe on the query's way back. It notes the
// alignment of each allocation proposal and lets the query through unchanged.
GstPadProbeReturn KeepAllocationAnswer(GstPad *, GstPadProbeInfo *info, gpointer data) {
    GstQuery *query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) == GST_QUERY_ALLOCATION) {
        auto *aligns = static_cast<std::vector<gsize> *>(data);
        for (guint i = 0; i < gst_query_get_n_allocation_params(query); ++i) {
            GstAllocationParams params;
            gst_query_parse_nth_allocation_param(query, i, nullptr, &params);
            aligns->push_back(params.align);
        }
    }
    return GST_PAD_PROBE_OK;
}

TEST_F(PipelineTest, AllocationQueryAsksForSixteenByteAlignment) {
    std::vector<gsize> aligns;
    GstElement *pipeline = gst_parse_launch(
        "videotestsrc name=vsrc num-buffers=2 ! video/x-raw,format=I420,width=320,height=240 ! norbenhance function=wb "
        "! fakesink",
        nullptr);
    GstElement *vsrc = gst_bin_get_by_name(GST_BIN(pipeline), "vsrc");
    GstPad *pad = gst_element_get_static_pad(vsrc, "src");
    // PULL is what makes the probe run once the query has been answered; on the way out the query
    // would hold no proposals yet. It is added before the pipeline starts, as the allocation is
    // settled before the first buffer.
    gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_PULL),
                      KeepAllocationAnswer, &aligns, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *msg = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(msg), GST_MESSAGE_EOS);
    gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pad);
    gst_object_unref(vsrc);
    gst_object_unref(pipeline);
    ASSERT_FALSE(aligns.empty());
    // GStreamer states alignment as a mask: 15 means 16 bytes. Testing the low four bits also
    // accepts stricter answers such as 31, for 32 bytes.
    for (gsize align : aligns) EXPECT_EQ(align & 15, 15u);
}

// The latency the element answers downstream, once prerolled.
GstClockTime PrerolledLatency(const std::string &element) {
    GstElement *pipeline = gst_parse_launch(
        ("videotestsrc ! video/x-raw,format=I420,width=320,height=240,framerate=25/1 ! " + element +
         " ! fakesink name=sink")
            .c_str(),
        nullptr);
    EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_ASYNC);
    // Waits until the sink has its first buffer. By then the caps have passed through the element,
    // and with them the frame rate that its latency is counted in.
    EXPECT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 30 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad *pad = gst_element_get_static_pad(sink, "sink");
    GstQuery *query = gst_query_new_latency();
    // Asks the pad that feeds the sink, so the answer is the element's own, with that of the
    // source already included.
    EXPECT_TRUE(gst_pad_peer_query(pad, query));
    GstClockTime min = GST_CLOCK_TIME_NONE;
    gst_query_parse_latency(query, nullptr, &min, nullptr);
    gst_query_unref(query);
    gst_object_unref(pad);
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return min;
}

// Temporal denoise adds its mode's delay in frames: the frames it holds back.
TEST_F(PipelineTest, TemporalDenoiseReportsItsDelayAsLatency) {
    // videotestsrc itself reports a frame; the element adds its own.
    const GstClockTime upstream = PrerolledLatency("identity");
    const struct {
        const char *element;
        int frames;
    } cases[] = {
        {"norbenhance function=denoise", 2},  // the default: norb's own mode
        {"norbenhance function=denoise option=65536", 2},
        {"norbenhance function=denoise option=1", 1},
        {"norbenhance function=denoise option=0", 1},
        {"norbenhance function=denoise temporal=false", 0},
        {"norbenhance function=wb", 0},
    };
    // At 25 frames a second a frame lasts 40 ms, so norb's own mode has to add 80 ms, the
    // documented ones 40 ms, and the settings that hold nothing back 0.
    for (const auto &c : cases)
        EXPECT_EQ(PrerolledLatency(c.element), upstream + c.frames * (GST_SECOND / 25)) << c.element;
}

TEST_F(PipelineTest, StrengthAndOptionReadBackTheFunctionsDefaults) {
    GstElement *e = gst_element_factory_make("norbenhance", nullptr);
    ASSERT_NE(e, nullptr);
    // The properties' own defaults are the default function's, from the tool's table.
    GObjectClass *klass = G_OBJECT_GET_CLASS(e);
    const norbhost::FunctionInfo *initial = norbhost::FunctionOfType(
        G_PARAM_SPEC_ENUM(g_object_class_find_property(klass, "function"))->default_value);
    ASSERT_NE(initial, nullptr);
    EXPECT_EQ(G_PARAM_SPEC_INT(g_object_class_find_property(klass, "strength"))->default_value,
              initial->strength_default());
    EXPECT_EQ(G_PARAM_SPEC_INT(g_object_class_find_property(klass, "option"))->default_value,
              initial->option_default());
    gint strength = 0;
    gint option = 0;
    // Neither strength nor option has been set on this element, so both have to read back as the
    // new function's defaults.
    g_object_set(e, "function", NORB_FUNC_TYPE_HDR, nullptr);
    g_object_get(e, "strength", &strength, "option", &option, nullptr);
    EXPECT_EQ(strength, norbhost::FunctionOfType(NORB_FUNC_TYPE_HDR)->strength_default());
    EXPECT_EQ(option, norbhost::FunctionOfType(NORB_FUNC_TYPE_HDR)->option_default());
    // g_object_set applies its pairs in order, so the strength is already explicit when the
    // function changes.
    g_object_set(e, "strength", 4, "function", NORB_FUNC_TYPE_DEHAZE, nullptr);
    g_object_get(e, "strength", &strength, nullptr);
    EXPECT_EQ(strength, 4);  // set explicitly: kept across the function change
    gst_object_unref(e);
}

// ---------------------------------------------------------------------------
// The installed-style plugin module through the command-line tools.

struct Command {
    // Stays at -1 if the command could not be started.
    int status = -1;
    std::string out;
};

Command Shell(const std::string &command) {
    // The assignments stand in front of the command, so the shell applies them to that one command
    // and this process keeps its environment. The registry path keeps the tools from reading or
    // rewriting the user's own plugin cache.
    const std::string env = std::string("GST_PLUGIN_PATH=") + NORB_GST_PLUGIN_DIR +
                            " GST_REGISTRY=" + NORB_GST_TEST_REGISTRY + " ";
    Command c;
    // Standard error is folded into the output, so a failed assertion can print what the tool
    // complained about.
    FILE *pipe = popen((env + command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return c;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) c.out.append(buf, n);
    const int status = pclose(pipe);
    // A command ended by a signal has no exit status and is given 128, so it cannot be taken for
    // success.
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return c;
}

class PluginModuleTest : public PipelineTest {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps googletest from running the test body, so no tool is started.
        if (!NORB_GST_MODULE_TESTS) GTEST_SKIP() << "sanitizer build: the plugin module needs its runtime in the host";
    }
};

TEST_F(PluginModuleTest, GstLaunchLineMatchesTheLibrary) {
    const std::string out = std::string(NORB_GST_TEST_SCRATCH) + "/gst-launch-out.i420";
    // The line goes to the shell unquoted, so the paths in it must hold no spaces or other
    // characters special to the shell.
    const Command c = Shell("gst-launch-1.0 -q " + ClipSource() +
                            " ! norbenhance function=dehaze strength=4 ! filesink location=" + out);
    ASSERT_EQ(c.status, 0) << c.out;
    std::ifstream in(out, std::ios::binary);
    const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Setting setting{"dehaze"};
    setting.strength = 4;
    Bytes expected;
    // gst-launch processes the whole clip, so the reference needs all of its frames too. filesink
    // writes the buffers one after another, and at 176 wide their rows carry no padding, so the
    // joined frames have the layout of the file.
    for (const Bytes &f : Expected(setting, ClipFrames(0, 8), kClipW, kClipH))
        expected.insert(expected.end(), f.begin(), f.end());
    // Comparing to a bool keeps googletest from printing two vectors of some 300000 bytes when
    // they differ.
    EXPECT_TRUE(written == expected) << "gst-launch-1.0 output differs from the library's (" << written.size() << " vs "
                                     << expected.size() << " bytes)";
    std::remove(out.c_str());
}

TEST_F(PluginModuleTest, GstInspectDocumentsEveryProperty) {
    const Command c = Shell("gst-inspect-1.0 norbenhance");
    ASSERT_EQ(c.status, 0) << c.out;
    for (const char *property :
         {"function", "strength", "option", "roi-x", "roi-y", "roi-width", "roi-height", "temporal"}) {
        // The spaces around the name keep it from matching inside a longer word or in running
        // text.
        const size_t at = c.out.find(std::string("  ") + property + " ");
        ASSERT_NE(at, std::string::npos) << property << "\n" << c.out;
        const size_t colon = c.out.find(": ", at);
        const size_t eol = c.out.find('\n', colon);
        // The description is what follows the first colon on the property's line, and it has to
        // run past 30 characters. If no colon is found, both positions are npos, the difference is
        // 0 and the check fails as well.
        EXPECT_GT(eol - colon, 30u) << property << " has no description";
    }
    for (const norbhost::FunctionInfo &f : norbhost::Functions())
        EXPECT_NE(c.out.find(std::string("): ") + f.name), std::string::npos) << f.name;
    EXPECT_NE(c.out.find("GRAY8"), std::string::npos);
}

}  // namespace
