// The tool's reusable pieces: y4m headers, raw size hints, function names
// and options, and the frame sizes the library takes.
#include <gtest/gtest.h>

#include <string>

#include "tools/cli/cli_options.h"
#include "host/frame_geometry.h"
#include "tools/media/y4m.h"

namespace {

using norbtool::Chroma;
using norbtool::VideoFormat;

// Every row describes a 320x240 stream, so the loop can check size and byte counts against
// constants while only the tags vary. A header without a C tag counts as 4:2:0, and one row puts C
// before H and W to show that the order of the tags does not matter.
TEST(Y4mHeader, AcceptedColourTagsAndRange) {
    struct Case {
        const char *line;
        Chroma chroma;
        // True only for the rows tagged XCOLORRANGE=FULL; a missing tag and LIMITED both read as
        // false.
        bool full_range;
    } cases[] = {
        {"YUV4MPEG2 W320 H240", Chroma::k420, false},
        {"YUV4MPEG2 W320 H240 F25:1 Ip A1:1 C420jpeg", Chroma::k420, false},
        {"YUV4MPEG2 W320 H240 C420mpeg2 XYSCSS=420MPEG2", Chroma::k420, false},
        {"YUV4MPEG2 W320 H240 C420paldv It", Chroma::k420, false},
        {"YUV4MPEG2 W320 H240 C420 XCOLORRANGE=FULL", Chroma::k420, true},
        {"YUV4MPEG2 C420jpeg H240 W320 XCOLORRANGE=LIMITED", Chroma::k420, false},
        {"YUV4MPEG2 W320 H240 Cmono XCOLORRANGE=FULL", Chroma::kMono, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        VideoFormat f;
        std::string error;
        ASSERT_TRUE(norbtool::ParseY4mHeader(c.line, &f, &error)) << error;
        EXPECT_EQ(f.width, 320);
        EXPECT_EQ(f.height, 240);
        EXPECT_EQ(f.chroma, c.chroma);
        EXPECT_EQ(f.full_range, c.full_range);
        // The line is kept word for word, including tags that set no field checked here, such as
        // F25:1 or XYSCSS. The tool can then write the same header out again, which the ffmpeg
        // round trip compares.
        EXPECT_EQ(f.header, c.line);
        // The luma plane is 320 * 240 = 76800 bytes. 4:2:0 adds two planes of 160 * 120 = 19200
        // bytes, which makes 115200; mono has luma alone.
        EXPECT_EQ(f.FrameBytes(), c.chroma == Chroma::kMono ? 76800u : 115200u);
    }
    VideoFormat odd;
    std::string error;
    // With both sides odd, the chroma planes are (177 + 1) / 2 = 89 by (145 + 1) / 2 = 73.
    // Rounding down to 88x72 would make each frame 322 bytes short, and every later frame of a
    // stream would be read from the wrong place.
    ASSERT_TRUE(norbtool::ParseY4mHeader("YUV4MPEG2 W177 H145", &odd, &error));
    EXPECT_EQ(odd.FrameBytes(), 177u * 145u + 2u * 89u * 73u) << "chroma rounds up";
}

// Each row breaks one thing, so the message can be tied to its cause. YUV4MPEG2X shows that the
// magic word must match whole and not just as a prefix, W99999999 that a positive number can still
// be too large, and C420p10 that the right subsampling does not excuse the wrong sample depth.
TEST(Y4mHeader, RefusalsSayWhatIsWrong) {
    struct Case {
        const char *line;
        // A part of the expected error, not all of it: rows that give only the offending tag leave
        // the rest of the wording free to change.
        const char *message;
    } cases[] = {
        {"YUV4MPEG W320 H240", "not a YUV4MPEG2 stream"},
        {"YUV4MPEG2X W320 H240", "not a YUV4MPEG2 stream"},
        {"YUV4MPEG2 W320", "no height (H) tag"},
        {"YUV4MPEG2 W0 H240", "width W0 is not a positive number"},
        {"YUV4MPEG2 W320 H-2", "height H-2 is not a positive number"},
        {"YUV4MPEG2 W99999999 H240", "width W99999999"},
        {"YUV4MPEG2 W320 H240 F25", "frame rate F25 is not of the form N:D"},
        {"YUV4MPEG2 W320 H240 A1:", "aspect A1: is not of the form N:D"},
        {"YUV4MPEG2 W320 H240 Ix", "interlacing Ix"},
        {"YUV4MPEG2 W320 H240 C422", "colour space C422"},
        {"YUV4MPEG2 W320 H240 C444alpha", "colour space C444alpha"},
        {"YUV4MPEG2 W320 H240 C420p10", "C420p10 has 10-bit samples"},
        {"YUV4MPEG2 W320 H240 Cmono16", "Cmono16 has 16-bit samples"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        VideoFormat f;
        std::string error;
        EXPECT_FALSE(norbtool::ParseY4mHeader(c.line, &f, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// The hint is a WxH that follows an underscore in the last part of the path. A hint in a directory
// name is ignored, the last of several wins (640x480 over 1x2), and text such as _25fps may follow
// it.
TEST(RawYuv, SizeFromTheNameHint) {
    struct Case {
        const char *path;
        bool found;
        int32_t w, h;
    } cases[] = {
        {"clip_1280x720.yuv", true, 1280, 720},  {"dir_64x64/clip_352x288_25fps.yuv", true, 352, 288},
        {"a_1x2_b_640x480.yuv", true, 640, 480}, {"clip1280x720.yuv", false, 0, 0},
        {"clip_x720.yuv", false, 0, 0},          {"dir_640x480/clip.yuv", false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        int32_t w = 0, h = 0;
        EXPECT_EQ(norbtool::SizeFromFileName(c.path, &w, &h), c.found);
        // The sizes are compared only when a hint was found; what a failed call leaves in w and h
        // is not fixed by this test.
        if (c.found) {
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
        }
    }
    // The extension is matched without regard to case.
    EXPECT_TRUE(norbtool::IsRawName("A.YUV"));
    EXPECT_FALSE(norbtool::IsRawName("a.y4m"));
}

// ---------------------------------------------------------------------------

TEST(CliOptions, DefaultsAndVideoModes) {
    struct Case {
        // The words between the program name and the two file names, which the loop adds around
        // them.
        std::vector<const char *> argv;
        // The option is the final value for the library: --saturation=5 is combined with
        // NORB_MODE_OWN, but next to --documented a saturation of 3 stands as plain 3, whichever
        // of the two comes first. The video modes are both 0 where frames are handled one by one,
        // and 1 and 2 for a stream, depending on the frame size.
        int32_t type, strength, option, video_mode_720p, video_mode_1440p;
    } cases[] = {
        {{"dehaze"}, NORB_FUNC_TYPE_DEHAZE, 4, NORB_MODE_OWN, 1, 2},
        {{"dehaze", "--documented"}, NORB_FUNC_TYPE_DEHAZE, 2, 1, 0, 0},
        {{"dehaze", "--saturation", "3", "--documented"}, NORB_FUNC_TYPE_DEHAZE, 2, 3, 0, 0},
        {{"dehaze", "--documented", "--saturation", "3"}, NORB_FUNC_TYPE_DEHAZE, 2, 3, 0, 0},
        {{"denoise"}, NORB_FUNC_TYPE_DENOISE, 2, NORB_MODE_OWN, 1, 2},
        {{"denoise", "--documented"}, NORB_FUNC_TYPE_DENOISE, 2, 1, 1, 2},
        {{"denoise", "--classic"}, NORB_FUNC_TYPE_DENOISE, 2, 0, 1, 2},
        {{"denoise", "--option", "0", "--strength", "5"}, NORB_FUNC_TYPE_DENOISE, 5, 0, 1, 2},
        {{"denoise", "--spatial"}, NORB_FUNC_TYPE_DENOISE, 2, NORB_MODE_OWN, 0, 0},
        {{"denoise", "--spatial", "--strength", "4"}, NORB_FUNC_TYPE_DENOISE, 4, NORB_MODE_OWN, 0, 0},
        {{"denoise", "--spatial", "--documented"}, NORB_FUNC_TYPE_DENOISE, 2, 1, 0, 0},
        {{"wb"}, NORB_FUNC_TYPE_WB, 0, NORB_MODE_OWN, 1, 2},
        // The steady mode keeps state: a stream.
        {{"wb", "--option", "65536"}, NORB_FUNC_TYPE_WB, 0, NORB_MODE_OWN, 1, 2},
        {{"hdr", "--option", "65536"}, NORB_FUNC_TYPE_HDR, 5, NORB_MODE_OWN, 1, 2},
        {{"lowlight"}, NORB_FUNC_TYPE_LOW_LIGHT, 0, NORB_MODE_OWN, 1, 2},
        {{"lowlight", "--documented"}, NORB_FUNC_TYPE_LOW_LIGHT, -6, 0, 0, 0},
        {{"hdr"}, NORB_FUNC_TYPE_HDR, 5, NORB_MODE_OWN, 1, 2},
        {{"hdr", "--documented"}, NORB_FUNC_TYPE_HDR, 5, 2, 1, 2},
        {{"wb", "--documented"}, NORB_FUNC_TYPE_WB, 0, 0, 0, 0},
        {{"hdr", "--per-frame", "--style=never"}, NORB_FUNC_TYPE_HDR, 5, 0, 0, 0},
        {{"hdr", "--option", "7", "--strength", "40"}, NORB_FUNC_TYPE_HDR, 40, 7, 1, 2},
        {{"dehaze", "--saturation=5", "--strength=1"}, NORB_FUNC_TYPE_DEHAZE, 1, NORB_MODE_OWN | 5, 1, 2},
        {{"lowlight", "--strength", "-44"}, NORB_FUNC_TYPE_LOW_LIGHT, -44, NORB_MODE_OWN, 1, 2},
        {{"lowlight", "--strength", "-44", "--documented"}, NORB_FUNC_TYPE_LOW_LIGHT, -44, 0, 0, 0},
    };
    for (const Case &c : cases) {
        std::vector<const char *> argv = {"norb"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        // A lone "-" has to be taken as a file name and not as an option. In the same way the -44
        // after --strength is its value, although it starts with a dash.
        argv.insert(argv.end(), {"-", "out.y4m"});
        SCOPED_TRACE(std::string(c.argv[0]) + " " + std::to_string(c.argv.size()));
        const norbtool::Command cmd = norbtool::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        // This has to stop the test on failure, because the next line reads through
        // cmd.run.function.
        ASSERT_EQ(cmd.kind, norbtool::Command::Kind::kRun) << cmd.text;
        EXPECT_EQ(cmd.run.function->type, c.type);
        EXPECT_EQ(cmd.run.strength, c.strength);
        EXPECT_EQ(cmd.run.option, c.option);
        EXPECT_EQ(cmd.run.input, "-");
        EXPECT_EQ(cmd.run.output, "out.y4m");
        EXPECT_EQ(norbtool::VideoModeFor(cmd.run, 1280, 720), c.video_mode_720p);
        // 1920x1200 still gets the mode of 720p, and 1920x1204 below already gets that of 1440p,
        // so the pair pins the switch from both sides.
        EXPECT_EQ(norbtool::VideoModeFor(cmd.run, 1920, 1200), c.video_mode_720p) << "the video limit included";
        EXPECT_EQ(norbtool::VideoModeFor(cmd.run, 2560, 1440), c.video_mode_1440p);
        EXPECT_EQ(norbtool::VideoModeFor(cmd.run, 1920, 1204), c.video_mode_1440p);
    }
}

TEST(CliOptions, NamesAndRegion) {
    for (const norbhost::FunctionInfo &f : norbhost::Functions()) {
        // Addresses are compared, not contents: both lookups must return the table's own entry.
        // This also means that no two functions may share a name or a type, or one of them would
        // be found in place of the other.
        EXPECT_EQ(norbtool::FindFunction(f.name), &f);
        EXPECT_EQ(norbhost::FunctionOfType(f.type), &f);
    }
    EXPECT_EQ(norbtool::FindFunction("sample"), nullptr);
    // Style names are case-sensitive, and -1 means unknown. The two calls are not plain inverses:
    // "dark" parses to 2, yet 5 is also named "dark", so a number need not survive the trip
    // through its name.
    EXPECT_EQ(norbtool::HdrStyleFromName("dark"), 2);
    EXPECT_EQ(norbtool::HdrStyleFromName("Dark"), -1);
    EXPECT_STREQ(norbtool::HdrStyleName(5), "dark");

    // Options may follow the file names. The parser takes the negative y and the huge height as
    // they are, since it does not know the frame size; PlanRegion judges the region later.
    const char *argv[] = {"norb", "wb", "--roi=16,-8,64,2147483647", "in.y4m", "-", "--pad", "-q"};
    const norbtool::Command cmd = norbtool::ParseCommandLine(7, argv);
    ASSERT_EQ(cmd.kind, norbtool::Command::Kind::kRun) << cmd.text;
    EXPECT_TRUE(cmd.run.has_roi);
    EXPECT_EQ(cmd.run.roi.x, 16);
    EXPECT_EQ(cmd.run.roi.y, -8);
    EXPECT_EQ(cmd.run.roi.height, 2147483647);
    EXPECT_TRUE(cmd.run.pad);
    EXPECT_TRUE(cmd.run.quiet);

    // 2147483648 is one more than an int32_t holds, so it must be refused rather than wrap to a
    // negative width. The largest value that fits was accepted above.
    const char *too_big[] = {"norb", "wb", "--roi", "0,0,2147483648,1", "a", "b"};
    EXPECT_EQ(norbtool::ParseCommandLine(6, too_big).kind, norbtool::Command::Kind::kError);
    // The output and the preview name the same file, so one would overwrite the other.
    const char *same[] = {"norb", "wb", "a.y4m", "b.png", "--preview", "b.png"};
    EXPECT_EQ(norbtool::ParseCommandLine(6, same).kind, norbtool::Command::Kind::kError);
}

// ---------------------------------------------------------------------------

TEST(FrameGeometry, AcceptedSizesAndPadding) {
    // The width step depends on the function: dehaze takes 1366 up to 1376 = 86 * 16, while wb
    // takes 854 up to 856 = 214 * 4. Padding also lifts a width of 100 to the minimum of 176, but
    // it cannot help a frame above the maximum. For 4320x7680, a height of 4320 would need a width
    // of 2430; 2428 is the multiple of 4 below that, and its 16:9 height is 4316.
    struct Case {
        const char *function;
        int32_t w, h;
        bool pad;
        int32_t work_width;  // 0: refused
        // Part of the refusal's text, read only when work_width is 0.
        const char *nearest;
        bool whole = true;        // the region is the whole frame
        // Rows are added only for dehaze with padding on and the whole frame as region: 1080
        // becomes 1088 = 68 * 16 and 481 becomes 496 = 31 * 16. Without padding, or with a smaller
        // region, 1080 stays.
        int32_t work_height = 0;  // 0: the frame's
    } cases[] = {
        {"wb", 176, 144, false, 176, ""},
        {"wb", 3648, 2736, false, 3648, ""},
        {"wb", 3840, 2160, false, 3840, ""},
        {"dehaze", 4096, 2160, false, 4096, ""},
        {"wb", 7680, 4320, false, 7680, ""},
        {"wb", 4320, 7680, true, 0,
         "larger than the library's maximum of 7680 x 4320; the largest accepted size of its shape is 2428x4316"},
        {"dehaze", 1920, 1080, false, 1920, ""},
        {"dehaze", 1366, 768, false, 0,
         "nearest accepted size is 1360x768 (without --no-pad it is processed at 1376x768 and cropped back)"},
        {"dehaze", 1366, 768, true, 1376, ""},
        {"lowlight", 854, 480, true, 864, ""},
        {"wb", 854, 480, true, 856, ""},
        {"hdr", 1366, 768, false, 0,
         "not a multiple of 4, which the library needs; the nearest accepted size is 1368x768"},
        {"denoise", 177, 144, true, 180, ""},
        {"wb", 100, 200, true, 176, ""},
        {"wb", 100, 200, false, 0, "nearest accepted size is 176x200"},
        {"dehaze", 7682, 100, true, 0, "the nearest accepted size is 7680x144"},
        {"dehaze", 7679, 4320, true, 7680, ""},
        {"dehaze", 7679, 4320, false, 0, "nearest accepted size is 7680x4320"},
        // Dehaze rounds its region down to multiples of 16 rows: the whole
        // frame is extended to cover them; other functions keep their rows.
        {"dehaze", 1920, 1080, true, 1920, "", true, 1088},
        {"dehaze", 854, 481, true, 864, "", true, 496},
        {"dehaze", 1920, 1080, true, 1920, "", false, 1080},
        {"dehaze", 1920, 1088, true, 1920, "", true, 1088},
        {"lowlight", 1920, 1080, true, 1920, "", true, 1080},
        {"denoise", 1366, 1081, true, 1368, "", true, 1081},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                     (c.pad ? "" : " --no-pad") + (c.whole ? "" : " --roi"));
        norbhost::WorkGeometry g;
        std::string error;
        // The name in each row must be in the function table, because the lookup's result is
        // dereferenced at once.
        const bool ok = norbhost::PlanGeometry(*norbtool::FindFunction(c.function), c.w, c.h, c.pad, c.whole, &g,
                                               &error);
        EXPECT_EQ(ok, c.work_width > 0) << error;
        if (ok) {
            const int32_t work_height = c.work_height > 0 ? c.work_height : c.h;
            EXPECT_EQ(g.width, c.work_width);
            EXPECT_EQ(g.height, work_height);
            EXPECT_EQ(g.chroma_width, c.work_width / 2);
            // The accepted widths are even and halve exactly, but the height may be odd, so the
            // chroma rows round up: 1081 rows of luma give 541 of chroma.
            EXPECT_EQ(g.chroma_height, (work_height + 1) / 2);
            const InstanceConfig config = g.Config();
            EXPECT_EQ(config.stride[0], g.width) << "no row padding";
            EXPECT_EQ(config.stride[1], g.chroma_width);
        } else {
            EXPECT_NE(error.find(c.nearest), std::string::npos) << error;
        }
    }
}

// Every row uses an 854x480 frame with padding on, so the working width is 856 for wb and 864 for
// dehaze. A region of the whole frame grows to the working size, padding included, while a smaller
// one keeps the user's numbers unless dehaze rounds them.
TEST(FrameGeometry, RegionsInTheUsersTerms) {
    struct Case {
        const char *name;
        const char *function;
        // For dehaze each of the four numbers is rounded down by itself: 33,17,161,130 becomes
        // 32,16,160,128, and a width of 8 becomes 0, which is refused. In the "far past" row x +
        // width does not fit in an int32_t, so the bounds check must hold without a 32-bit sum.
        NORB_Rect roi;  // width 0 and has_roi false: no --roi
        bool has_roi;
        NORB_Rect region;     // handed to the library (width 0: refused)
        const char *message;  // of the refusal, or the note ("" for none)
    } cases[] = {
        {"whole frame", "wb", {0, 0, 0, 0}, false, {0, 0, 856, 480}, ""},
        {"whole frame dehaze", "dehaze", {0, 0, 0, 0}, false, {0, 0, 864, 480}, ""},
        {"--roi of the whole frame", "dehaze", {0, 0, 854, 480}, true, {0, 0, 864, 480}, ""},
        {"inside", "wb", {5, 7, 41, 33}, true, {5, 7, 41, 33}, ""},
        {"to the edge", "wb", {800, 400, 54, 80}, true, {800, 400, 54, 80}, ""},
        {"rounded by dehaze",
         "dehaze",
         {33, 17, 161, 130},
         true,
         {32, 16, 160, 128},
         "dehaze rounds --roi 33,17,161,130 down to multiples of 16: it enhances 32,16,160,128"},
        {"past the right edge", "wb", {0, 0, 855, 480}, true, {}, "--roi 0,0,855,480 reaches past the 854x480 frame"},
        {"past the bottom", "hdr", {0, 1, 854, 480}, true, {}, "--roi 0,1,854,480 reaches past the 854x480 frame"},
        {"far past", "denoise", {2147483647, 0, 1, 1}, true, {}, "reaches past the 854x480 frame"},
        {"negative", "denoise", {-16, 0, 64, 64}, true, {}, "--roi -16,0,64,64: x, y, width and height must not be"},
        {"empty", "lowlight", {0, 0, 0, 64}, true, {}, "--roi 0,0,0,64 is empty"},
        {"nothing left by dehaze",
         "dehaze",
         {0, 0, 8, 64},
         true,
         {},
         "--roi 0,0,8,64: dehaze rounds the region down to multiples of 16, which leaves nothing of it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const norbhost::FunctionInfo &f = *norbtool::FindFunction(c.function);
        norbhost::WorkGeometry g;
        std::string error;
        // The geometry comes first because PlanRegion needs it. It succeeds even for the rows with
        // a bad region, so those refusals come from PlanRegion alone. IsWholeFrame treats a
        // missing --roi and --roi 0,0,854,480 alike.
        ASSERT_TRUE(
            norbhost::PlanGeometry(f, 854, 480, true, norbhost::IsWholeFrame(c.has_roi, c.roi, 854, 480), &g, &error))
            << error;
        NORB_Rect region = {};
        std::vector<std::string> notes;
        const bool ok = norbhost::PlanRegion(f, c.has_roi, c.roi, 854, 480, g, &region, &notes, &error);
        EXPECT_EQ(ok, c.region.width > 0) << error;
        if (ok) {
            EXPECT_EQ(region.x, c.region.x);
            EXPECT_EQ(region.y, c.region.y);
            EXPECT_EQ(region.width, c.region.width);
            EXPECT_EQ(region.height, c.region.height);
            // Notes are compared as a whole list, so an unexpected one fails too: growing the
            // whole frame to the working size must stay silent. An error, below, only has to
            // contain its message.
            EXPECT_EQ(notes, c.message[0] != '\0' ? std::vector<std::string>{c.message} : std::vector<std::string>{});
        } else {
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
        }
    }
}

}  // namespace
