// What norb writes is exactly what a host gets from the library when it calls
// the three functions itself on the same frames: per function and option, for
// extended widths and rows and luma-only input, and for the temporal denoise,
// whose delayed frames the tool puts back in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/api_stream.h"
#include "support/norb_test.h"
#include "tool_test_util.h"

namespace {

using tooltest::Clip;
using tooltest::ReadFile;
using tooltest::RunNorb;
using tooltest::ScratchDir;
using tooltest::ToolRun;
using tooltest::WriteFile;
using Bytes = std::vector<uint8_t>;

Clip ReadClipBytes(const std::string &bytes) {
    Clip clip;
    std::string error;
    EXPECT_TRUE(tooltest::ParseClip(bytes, &clip, &error)) << error;
    return clip;
}

Clip DataClip(const std::string &name) { return ReadClipBytes(ReadFile(norbtest::DataPath(name))); }

// A copy of a 4:2:0 clip cut to its top left `width` x `height` pixels, or
// reduced to luma.
Clip Reshape(const Clip &in, int32_t w, int32_t h, int32_t width, int32_t height, bool mono) {
    Clip out;
    out.header = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 Ip A1:1 " +
                 (mono ? "Cmono" : "C420jpeg");
    const int32_t cw = (w + 1) / 2;
    const int32_t ch = (h + 1) / 2;
    const int32_t out_cw = (width + 1) / 2;
    const int32_t out_ch = (height + 1) / 2;
    for (const Bytes &f : in.frames) {
        Bytes g;
        for (int32_t r = 0; r < height; ++r) g.insert(g.end(), f.begin() + r * w, f.begin() + r * w + width);
        for (int p = 0; p < 2 && !mono; ++p) {
            const size_t base = static_cast<size_t>(w) * h + static_cast<size_t>(p) * cw * ch;
            for (int32_t r = 0; r < out_ch; ++r)
                g.insert(g.end(), f.begin() + base + r * cw, f.begin() + base + r * cw + out_cw);
        }
        out.frames.push_back(g);
    }
    return out;
}

// The library called directly, frame after frame, on planes of lib_width
// columns and lib_height rows (the frame's, its last column and row
// repeated), the way a host of
// the three functions would; luma-only frames get chroma 128 unless the
// colour is NORB_COLOR_SPACE_Y. Returns the frames cropped back, in file
// layout, and, per call, whether the temporal denoise handed back the
// previous frame according to the library's helper.
struct DirectRun {
    std::vector<Bytes> frames;
    std::vector<bool> helper_says_previous;
};

DirectRun RunDirect(const std::vector<Bytes> &frames, int32_t w, int32_t h, bool mono, int32_t lib_width,
                    int32_t lib_height, const ProcessParam &param, int32_t color) {
    norbtest::Frame frame(lib_width, lib_height);
    norbtest::Instance instance(frame.Config());
    EXPECT_EQ(instance.init_result(), XERROR_NONE);
    const int32_t cw = (w + 1) / 2;
    const int32_t ch = (h + 1) / 2;
    DirectRun run;
    for (const Bytes &in : frames) {
        const uint8_t *src = in.data();
        for (int i = 0; i < 3; ++i) {
            const int32_t pw = i == 0 ? w : cw;
            const int32_t ph = i == 0 ? h : ch;
            for (int32_t r = 0; r < frame.Height(i); ++r)
                for (int32_t c = 0; c < frame.Width(i); ++c)
                    frame.At(i, r, c) = (mono && i > 0) ? 128 : src[std::min(r, ph - 1) * pw + std::min(c, pw - 1)];
            if (!mono || i == 0) src += static_cast<size_t>(pw) * ph;
        }
        EXPECT_EQ(instance.Process(param, frame, color), XERROR_NONE);
        run.helper_says_previous.push_back(ApiDenoiseReturnedPrevious(instance.get()));
        Bytes out;
        for (int i = 0; i < (mono ? 1 : 3); ++i) {
            const int32_t pw = i == 0 ? w : cw;
            for (int32_t r = 0; r < (i == 0 ? h : ch); ++r)
                out.insert(out.end(), &frame.At(i, r, 0), &frame.At(i, r, 0) + pw);
        }
        run.frames.push_back(out);
    }
    return run;
}

struct IdentityCase {
    const char *name;
    const char *clip;
    std::vector<std::string> args;  // function and options
    ProcessParam param;             // what a host would pass (roi 0: the whole frame)
    int32_t width = 0;              // cut the clip to this many columns (0: keep)
    int32_t lib_width = 0;          // width handed to the library (0: the frame's)
    bool mono = false;
    int32_t height = 0;      // cut the clip to this many rows (0: keep)
    int32_t lib_height = 0;  // rows handed to the library (0: the frame's)
};

TEST(ToolLibraryIdentity, ToolOutputIsTheLibrarysOutputOnTheSameFrames) {
    const int32_t kDehaze = NORB_FUNC_TYPE_DEHAZE, kDenoise = NORB_FUNC_TYPE_DENOISE, kWb = NORB_FUNC_TYPE_WB,
                  kLow = NORB_FUNC_TYPE_LOW_LIGHT, kHdr = NORB_FUNC_TYPE_HDR;
    const IdentityCase cases[] = {
        {"dehaze defaults", "tree-320x240-2f.y4m", {"dehaze"}, {kDehaze, {}, 1, 4, NORB_MODE_OWN}},
        {"dehaze documented", "tree-320x240-2f.y4m", {"dehaze", "--documented"}, {kDehaze, {}, 0, 2, 1}},
        {"dehaze options and region",
         "building-320x240.y4m",
         {"dehaze", "--strength", "5", "--saturation", "1", "--roi", "32,16,160,128", "--documented"},
         {kDehaze, {32, 16, 160, 128}, 0, 5, 1}},
        {"dehaze --option", "tree-320x240-2f.y4m", {"dehaze", "--option", "5"}, {kDehaze, {}, 0, 2, 5}},
        {"denoise spatial, documented",
         "tree-320x240-2f.y4m",
         {"denoise", "--spatial", "--documented"},
         {kDenoise, {}, 0, 2, 1}},
        {"denoise spatial, own mode",
         "tree-320x240-2f.y4m",
         {"denoise", "--spatial", "--strength", "4"},
         {kDenoise, {}, 0, 4, NORB_MODE_OWN}},
        {"white balance documented", "building-320x240.y4m", {"wb", "--documented"}, {kWb, {}, 0, 0, 0}},
        {"low light defaults", "fruits-dark-192x160.y4m", {"lowlight"}, {kLow, {}, 1, 0, NORB_MODE_OWN}},
        {"low light documented", "fruits-dark-192x160.y4m", {"lowlight", "--documented"}, {kLow, {}, 0, -6, 0}},
        {"low light negative strength",
         "fruits-dark-192x160.y4m",
         {"lowlight", "--strength", "-10", "--documented"},
         {kLow, {}, 0, -10, 0}},
        {"hdr defaults stream", "tree-dark-176x144-6f.y4m", {"hdr"}, {kHdr, {}, 1, 5, NORB_MODE_OWN}},
        {"hdr documented stream", "tree-dark-176x144-6f.y4m", {"hdr", "--documented"}, {kHdr, {}, 1, 5, 2}},
        {"hdr per frame, dark style",
         "fruits-dark-192x160.y4m",
         {"hdr", "--per-frame", "--style", "dark", "--strength", "2"},
         {kHdr, {}, 0, 2, 2}},
        {"dehaze padded",
         "tree-320x240-2f.y4m",
         {"dehaze", "--documented"},
         {kDehaze, {0, 0, 304, 240}, 0, 2, 1},
         298,
         304},
        {"dehaze padded, --pad kept",
         "tree-320x240-2f.y4m",
         {"dehaze", "--pad", "--documented"},
         {kDehaze, {0, 0, 304, 240}, 0, 2, 1},
         298,
         304},
        {"white balance padded",
         "building-320x240.y4m",
         {"wb", "--documented"},
         {kWb, {0, 0, 300, 240}, 0, 0, 0},
         298,
         300},
        // Dehaze rounds its region down to 16 rows: the whole frame is
        // extended by its last row (and column) to cover every row.
        {"dehaze rows extended",
         "building-320x240.y4m",
         {"dehaze", "--documented"},
         {kDehaze, {0, 0, 320, 240}, 0, 2, 1},
         0,
         0,
         false,
         229,
         240},
        {"dehaze rows and columns extended",
         "tree-320x240-2f.y4m",
         {"dehaze", "--saturation", "5", "--documented"},
         {kDehaze, {0, 0, 304, 240}, 0, 2, 5},
         298,
         304,
         false,
         226,
         240},
        {"dehaze rows extended, luma only",
         "tree-320x240-2f.y4m",
         {"dehaze", "--documented"},
         {kDehaze, {0, 0, 320, 240}, 0, 2, 1},
         0,
         0,
         true,
         232,
         240},
        {"dehaze without extension",
         "building-320x240.y4m",
         {"dehaze", "--no-pad", "--documented"},
         {kDehaze, {0, 0, 320, 232}, 0, 2, 1},
         0,
         0,
         false,
         232,
         232},
        {"low light keeps its rows",
         "fruits-dark-192x160.y4m",
         {"lowlight", "--documented"},
         {kLow, {}, 0, -6, 0},
         0,
         0,
         false,
         152,
         152},
        {"dehaze luma only", "tree-320x240-2f.y4m", {"dehaze", "--documented"}, {kDehaze, {}, 0, 2, 1}, 0, 0, true},
        {"low light luma only",
         "fruits-dark-192x160.y4m",
         {"lowlight", "--documented"},
         {kLow, {}, 0, -6, 0},
         0,
         0,
         true},
        {"hdr luma only", "tree-dark-176x144-6f.y4m", {"hdr"}, {kHdr, {}, 1, 5, NORB_MODE_OWN}, 0, 0, true},
    };
    for (const IdentityCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Clip clip = DataClip(c.clip);
        norbtool::VideoFormat format;
        std::string error;
        ASSERT_TRUE(norbtool::ParseY4mHeader(clip.header, &format, &error)) << error;
        const int32_t h = c.height > 0 ? c.height : format.height;
        const int32_t w = c.width > 0 ? c.width : format.width;
        if (c.width > 0 || c.height > 0 || c.mono) clip = Reshape(clip, format.width, format.height, w, h, c.mono);
        WriteFile(dir.File("in.y4m"), tooltest::ClipBytes(clip));

        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"in.y4m", "out.y4m", "-q"});
        const ToolRun run = RunNorb(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const Clip out = ReadClipBytes(ReadFile(dir.File("out.y4m")));

        const int32_t lib_width = c.lib_width > 0 ? c.lib_width : w;
        const int32_t lib_height = c.lib_height > 0 ? c.lib_height : h;
        ProcessParam param = c.param;
        if (param.roi.width == 0) param.roi = {0, 0, lib_width, lib_height};
        const int32_t color = c.mono && param.type == kHdr ? NORB_COLOR_SPACE_Y : NORB_COLOR_SPACE_YUV420P;
        const DirectRun direct = RunDirect(clip.frames, w, h, c.mono, lib_width, lib_height, param, color);
        ASSERT_EQ(out.frames.size(), direct.frames.size());
        for (size_t i = 0; i < out.frames.size(); ++i) {
            EXPECT_TRUE(out.frames[i] == direct.frames[i]) << "frame " << i;
            EXPECT_TRUE(out.frames[i] != clip.frames[i]) << "frame " << i << " unchanged";
        }
    }
}

// ---------------------------------------------------------------------------
// Temporal denoise. The library hands a frame back one call late while the
// stream is noisy, so a host of the three functions sees frames repeated
// and dropped at the switches. Which frame a call handed back is found here
// without the helper: a call that hands back its own frame leaves it
// unchanged, one that hands back the previous frame does not (consecutive
// frames of these streams always differ).

// The luma of a frame smoothed by two passes of a 3x3 box filter: the real
// footage itself measures above the library's noise floor.
Bytes Smoothed(Bytes f, int32_t w, int32_t h) {
    for (int pass = 0; pass < 2; ++pass) {
        const Bytes src = f;
        for (int32_t r = 1; r + 1 < h; ++r)
            for (int32_t c = 1; c + 1 < w; ++c) {
                int32_t sum = 0;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) sum += src[(r + dr) * w + c + dc];
                f[r * w + c] = static_cast<uint8_t>((sum + 4) / 9);
            }
    }
    return f;
}

// A stream from real footage: the two frames of the tree clip in turn,
// smoothed ('c', clean) or with luma noise of deviation 12 added ('n').
std::vector<Bytes> SwitchingStream(const std::string &pattern) {
    Clip tree = DataClip("tree-320x240-2f.y4m");
    for (Bytes &f : tree.frames) f = Smoothed(f, 320, 240);
    std::vector<Bytes> frames;
    uint32_t state = 12345;
    for (size_t i = 0; i < pattern.size(); ++i) {
        Bytes f = tree.frames[i % 2];
        if (pattern[i] == 'n') {
            for (size_t p = 0; p < 320u * 240u; ++p) {
                int32_t sum = 0;
                for (int k = 0; k < 4; ++k) {
                    state ^= state << 13;
                    state ^= state >> 17;
                    state ^= state << 5;
                    sum += static_cast<int32_t>(state >> 24) - 128;
                }
                f[p] = static_cast<uint8_t>(std::clamp(f[p] + sum * 12 / 148, 0, 255));
            }
        }
        frames.push_back(f);
    }
    return frames;
}

// The 320 x 240 frames through `norb` with args (function and options) into
// *out; tags are added to the y4m header.
void DenoiseThroughTool(const std::vector<Bytes> &in, std::vector<std::string> args, Clip *out,
                        const std::string &tags = "") {
    ScratchDir dir;
    Clip clip;
    clip.header = "YUV4MPEG2 W320 H240 F25:1 Ip A1:1 C420jpeg" + tags;
    clip.frames = in;
    WriteFile(dir.File("in.y4m"), tooltest::ClipBytes(clip));
    for (const char *a : {"in.y4m", "out.y4m", "-q"}) args.push_back(a);
    const ToolRun run = RunNorb(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    *out = ReadClipBytes(ReadFile(dir.File("out.y4m")));
}

TEST(ToolTemporalDenoise, OneOutputPerInputInOrderOnAStreamThatSwitchesBetweenNoisyAndClean) {
    const char *patterns[] = {"ccnnnccnncnc", "nccnnnnccnn", "nn", "cn", "n"};
    // The documented modes: ghost-free (option 1) and classic.
    const struct {
        const char *flag;
        int32_t option;
    } modes[] = {{"--documented", 1}, {"--classic", 0}};
    for (const auto &mode : modes) {
        for (const std::string pattern : patterns) {
            SCOPED_TRACE("pattern " + pattern + " option " + std::to_string(mode.option));
            const std::vector<Bytes> in = SwitchingStream(pattern);
            const size_t n = in.size();
            std::vector<std::string> args = {"denoise", "--strength", "3", mode.flag};
            Clip out;
            ASSERT_NO_FATAL_FAILURE(DenoiseThroughTool(in, args, &out));
            ASSERT_EQ(out.frames.size(), n);

            // The host's view: the stream, then its last frame once more.
            std::vector<Bytes> calls = in;
            calls.push_back(in.back());
            const ProcessParam param = {NORB_FUNC_TYPE_DENOISE, {0, 0, 320, 240}, 1, 3, mode.option};
            const DirectRun direct = RunDirect(calls, 320, 240, false, 320, 240, param, NORB_COLOR_SPACE_YUV420P);
            std::vector<bool> previous(n + 1);
            for (size_t k = 0; k <= n; ++k) {
                previous[k] = direct.frames[k] != calls[k];
                EXPECT_EQ(direct.helper_says_previous[k], previous[k]) << "call " << k;
                // The fixture switches: from the third call on, the previous frame
                // comes back exactly when it was noisy.
                EXPECT_EQ(previous[k], k >= 2 && pattern[k - 1] == 'n') << "call " << k;
            }
            for (size_t i = 0; i < n; ++i) {
                const Bytes &expected = previous[i + 1] ? direct.frames[i + 1] : in[i];
                EXPECT_TRUE(out.frames[i] == expected) << "frame " << i;
                EXPECT_EQ(out.frames[i] != in[i], i >= 1 && pattern[i] == 'n') << "frame " << i << " filtered";
            }
        }
    }
}

// The own mode (the default, --option 65536) through the tool: one output
// per input, in order, each the frame the library handed back 2 calls after
// its own submission, with the last frame submitted twice more at the end.
TEST(ToolTemporalDenoise, OwnModeRealignedByItsDelay) {
    for (const std::string pattern : {"nnnnnnn", "n", "nn", "ncn"}) {
        SCOPED_TRACE("pattern " + pattern);
        const std::vector<Bytes> in = SwitchingStream(pattern);
        const size_t n = in.size();
        Clip out;
        ASSERT_NO_FATAL_FAILURE(DenoiseThroughTool(in, {"denoise"}, &out));
        Clip by_number;
        ASSERT_NO_FATAL_FAILURE(DenoiseThroughTool(in, {"denoise", "--option", "65536"}, &by_number));
        EXPECT_TRUE(out.frames == by_number.frames) << "the default is the own mode";
        ASSERT_EQ(out.frames.size(), n);
        std::vector<Bytes> calls = in;
        calls.push_back(in.back());
        calls.push_back(in.back());
        const ProcessParam param = {NORB_FUNC_TYPE_DENOISE, {0, 0, 320, 240}, 1, 2, NORB_MODE_OWN};
        const DirectRun direct = RunDirect(calls, 320, 240, false, 320, 240, param, NORB_COLOR_SPACE_YUV420P);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_TRUE(out.frames[i] == direct.frames[i + 2]) << "frame " << i;
            EXPECT_TRUE(out.frames[i] != in[i]) << "frame " << i << " filtered";
        }
    }
}

// The y4m header's range reaches the own mode: a full-range stream is the
// library's with NORB_RANGE_FULL, and differs from the same frames taken as
// limited range.
TEST(ToolTemporalDenoise, OwnModeHearsTheHeadersRange) {
    const std::vector<Bytes> in = SwitchingStream("nnncnn");
    const size_t n = in.size();
    std::vector<Bytes> calls = in;
    calls.push_back(in.back());
    calls.push_back(in.back());
    const struct {
        const char *tags;
        int32_t option;
    } cases[] = {{"", NORB_MODE_OWN},
                 {" XCOLORRANGE=LIMITED", NORB_MODE_OWN},
                 {" XCOLORRANGE=FULL", NORB_MODE_OWN | NORB_RANGE_FULL}};
    std::vector<std::vector<Bytes>> outputs;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("tags") + c.tags);
        Clip out;
        ASSERT_NO_FATAL_FAILURE(DenoiseThroughTool(in, {"denoise"}, &out, c.tags));
        ASSERT_EQ(out.frames.size(), n);
        const ProcessParam param = {NORB_FUNC_TYPE_DENOISE, {0, 0, 320, 240}, 1, 2, c.option};
        const DirectRun direct = RunDirect(calls, 320, 240, false, 320, 240, param, NORB_COLOR_SPACE_YUV420P);
        for (size_t i = 0; i < n; ++i) EXPECT_TRUE(out.frames[i] == direct.frames[i + 2]) << "frame " << i;
        outputs.push_back(out.frames);
    }
    EXPECT_TRUE(outputs[0] == outputs[1]);
    EXPECT_TRUE(outputs[0] != outputs[2]) << "the range makes no difference on this stream";
}

}  // namespace
