// The norb binary end to end: what a user sees on its streams, in its files
// and in its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tool_test_util.h"
#include "tools/y4m.h"

namespace {

using tooltest::Clip;
using tooltest::ClipBytes;
using tooltest::ParseClip;
using tooltest::ReadFile;
using tooltest::RunNorb;
using tooltest::ScratchDir;
using tooltest::ToolRun;
using tooltest::WriteFile;

// Writes a sample clip of the given size to dir/name.
void WriteSample(const ScratchDir &dir, const std::string &name, int32_t w, int32_t h, int32_t frames) {
    WriteFile(dir.File(name), ClipBytes(tooltest::SampleClip(w, h, frames)));
}

Clip ReadClip(const std::string &bytes) {
    Clip clip;
    std::string error;
    EXPECT_TRUE(ParseClip(bytes, &clip, &error)) << error;
    return clip;
}

// ---------------------------------------------------------------------------
// Refusals: one line on standard error, a non-zero status, nothing new in the
// folder (no output, no temporary file, no norb.log).

struct ErrorCase {
    const char *name;
    std::vector<std::string> args;
    const char *message;  // a part of the one line
    const char *stdin_file = "";
};

class ToolErrors : public ::testing::Test {
protected:
    void SetUp() override {
        WriteSample(dir_, "clip.y4m", 320, 240, 2);
        const std::string clip = ReadFile(dir_.File("clip.y4m"));
        WriteFile(dir_.File("truncated.y4m"), clip.substr(0, clip.size() - 1000));
        WriteFile(dir_.File("frame-line.y4m"), clip + "FRAME");
        WriteFile(dir_.File("not-frame.y4m"), clip + "FRAMX\n");
        WriteFile(dir_.File("garbage.y4m"), "this is not a video\n");
        WriteFile(dir_.File("empty.y4m"), "");
        WriteFile(dir_.File("no-width.y4m"), "YUV4MPEG2 H240 F25:1\n");
        WriteFile(dir_.File("c444.y4m"), "YUV4MPEG2 W320 H240 F25:1 C444\n");
        WriteFile(dir_.File("c420p10.y4m"), "YUV4MPEG2 W320 H240 F25:1 C420p10\n");
        WriteFile(dir_.File("mono.y4m"), "YUV4MPEG2 W320 H240 F25:1 Cmono\nFRAME\n" + std::string(320 * 240, 'x'));
        WriteFile(dir_.File("narrow.y4m"), "YUV4MPEG2 W180 H144 F25:1\n");
        WriteFile(dir_.File("small.y4m"), "YUV4MPEG2 W160 H120 F25:1\n");
        WriteFile(dir_.File("large.y4m"), "YUV4MPEG2 W4096 H2160 F25:1\n");
        WriteFile(dir_.File("tall.y4m"), "YUV4MPEG2 W1920 H2740 F25:1\n");
        WriteFile(dir_.File("clip.yuv"), std::string(320 * 240 * 3 / 2, 'x'));
        WriteFile(dir_.File("cut_320x240.yuv"), std::string(320 * 240 * 3 / 2 + 100, 'x'));
        mkdir_ok_ = tooltest::RunShell("mkdir adir", dir_.path()).status == 0;
        before_ = dir_.Entries();
    }

    ScratchDir dir_;
    bool mkdir_ok_ = false;
    std::vector<std::string> before_;
};

TEST_F(ToolErrors, EachRefusalIsOneLineANonZeroStatusAndNoOutputFile) {
    ASSERT_TRUE(mkdir_ok_);
    const ErrorCase cases[] = {
        {"missing input", {"wb", "missing.y4m", "out.y4m"}, "cannot open input missing.y4m: No such file"},
        {"unreadable input", {"wb", "adir", "out.y4m"}, "cannot read adir"},
        {"empty input", {"wb", "empty.y4m", "out.y4m"}, "bad header: empty.y4m is empty"},
        {"not y4m", {"wb", "garbage.y4m", "out.y4m"}, "bad header: not a YUV4MPEG2 stream"},
        {"no width", {"wb", "no-width.y4m", "out.y4m"}, "bad header: no width (W) tag"},
        {"truncated last frame", {"dehaze", "truncated.y4m", "out.y4m"},
         "truncated last frame: frame 1 of truncated.y4m has"},
        {"FRAME line without end", {"wb", "frame-line.y4m", "out.y4m"}, "truncated last frame: frame 2"},
        {"not a FRAME line", {"wb", "not-frame.y4m", "out.y4m"}, "frame 2 of not-frame.y4m does not start with FRAME"},
        {"truncated raw frame", {"wb", "cut_320x240.yuv", "out.yuv"}, "truncated last frame: frame 1"},
        {"truncated stdin", {"denoise", "-", "out.y4m"}, "truncated last frame: frame 1 of standard input",
         "truncated.y4m"},
        {"colour space", {"wb", "c444.y4m", "out.y4m"}, "unsupported format: colour space C444"},
        {"bit depth", {"wb", "c420p10.y4m", "out.y4m"}, "unsupported format: C420p10 has 10-bit samples"},
        {"mono for white balance", {"wb", "mono.y4m", "out.y4m"}, "wb (white balance) needs colour"},
        {"raw without size", {"wb", "clip.yuv", "out.yuv"}, "needs its frame size: give --size WxH"},
        {"size for y4m", {"wb", "clip.y4m", "out.y4m", "--size", "320x240"}, "--size is for raw .yuv input"},
        {"width for dehaze", {"dehaze", "narrow.y4m", "out.y4m"},
         "180x144: the width is not a multiple of 16, which dehaze needs; the nearest accepted size is 176x144 "
         "(or use --pad to process it at 192x144 and crop back)"},
        {"too small", {"wb", "small.y4m", "out.y4m"},
         "160x120: smaller than the library's minimum of 176 x 144; the nearest accepted size is 176x144"},
        {"too small with pad", {"wb", "small.y4m", "out.y4m", "--pad"}, "nearest accepted size is 176x144"},
        {"too large", {"hdr", "large.y4m", "out.y4m"},
         "4096x2160: larger than the library's maximum of 3648 x 2736; the nearest accepted size is 3648x2160"},
        {"too tall", {"wb", "tall.y4m", "out.y4m"}, "the nearest accepted size is 1920x2736"},
        {"strength", {"dehaze", "clip.y4m", "out.y4m", "--strength", "0"},
         "invalid option: --strength 0 for dehaze: takes 1 to 5"},
        {"low light strength", {"lowlight", "clip.y4m", "out.y4m", "--strength=6"}, "takes -44 to 5"},
        {"saturation", {"dehaze", "clip.y4m", "out.y4m", "--saturation", "x"}, "--saturation x for dehaze"},
        {"option", {"dehaze", "clip.y4m", "out.y4m", "--option", "6"}, "--option 6 for dehaze (its saturation)"},
        {"style", {"hdr", "clip.y4m", "out.y4m", "--style", "loud"}, "takes never, always or dark"},
        {"option of another function", {"wb", "clip.y4m", "out.y4m", "--saturation", "2"},
         "--saturation is not an option of wb"},
        {"unknown option", {"denoise", "clip.y4m", "out.y4m", "--fast"}, "--fast is not an option of denoise"},
        {"value on a switch", {"denoise", "clip.y4m", "out.y4m", "--spatial=1"}, "--spatial takes no value"},
        {"missing value", {"denoise", "clip.y4m", "out.y4m", "--roi"}, "--roi needs a value"},
        {"roi text", {"wb", "clip.y4m", "out.y4m", "--roi", "1,2,3"}, "takes x,y,width,height"},
        {"one file name", {"wb", "clip.y4m"}, "usage: norb wb"},
        {"unknown function", {"sharpen", "clip.y4m", "out.y4m"}, "unknown function 'sharpen'"},
        {"preview frame beyond the input", {"wb", "clip.y4m", "out.y4m", "--preview", "p.png", "--preview-frame", "2"},
         "the input has 2 frames"},
        {"library refusal", {"wb", "clip.y4m", "out.y4m", "--roi", "0,0,321,240"},
         "wb refused frame 0: the module refused the frame (XERROR_RUN); the library's failed check: "
         "roi->x + roi->width <= width in "},
        {"library refusal of a negative region", {"denoise", "clip.y4m", "out.y4m", "--roi", "-16,0,64,64"},
         "!((roi->x | roi->y | roi->width | roi->height) < 0)"},
        {"output folder missing", {"wb", "clip.y4m", "nowhere/out.y4m"}, "cannot create output nowhere/out.y4m"},
        {"sample size", {"sample", "s.y4m", "--size", "8x8"}, "--size takes WxH"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stdin_path = c.stdin_file[0] != '\0' ? dir_.File(c.stdin_file) : "";
        const ToolRun run = RunNorb(c.args, dir_.path(), stdin_path);
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("norb: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(dir_.Entries(), before_);
    }
}

TEST_F(ToolErrors, TruncatedPipeEndsWithTheCompleteFramesOnly) {
    const ToolRun run = RunNorb({"wb", "-", "-"}, dir_.path(), dir_.File("truncated.y4m"));
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("truncated last frame"), std::string::npos) << run.err;
    const Clip out = ReadClip(run.out);
    EXPECT_EQ(out.frames.size(), 1u);
}

TEST_F(ToolErrors, ClosedOutputPipeIsReportedAndLeavesNothing) {
    const ToolRun run = tooltest::RunShell("\"$NORB_TOOL\" wb clip.y4m - | head -c 100 >/dev/null", dir_.path());
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("norb: cannot write output: Broken pipe"), std::string::npos) << run.err;
    EXPECT_EQ(dir_.Entries(), before_);
}

// ---------------------------------------------------------------------------
// Streams and files of successful runs.

TEST(ToolStreams, HeaderAndFrameParametersGoBackOutUnchangedForEveryFunction) {
    ScratchDir dir;
    Clip clip = tooltest::SampleClip(192, 160, 5);
    clip.header = "YUV4MPEG2 W192 H160 F30000:1001 It A16:15 C420paldv XCOLORRANGE=FULL XFOO=bar";
    clip.params = {"", " Ib", " XA=1", "", " It XB=2"};
    WriteFile(dir.File("in.y4m"), ClipBytes(clip));
    for (const char *function : {"dehaze", "denoise", "wb", "lowlight", "hdr"}) {
        SCOPED_TRACE(function);
        const ToolRun run = RunNorb({function, "in.y4m", "-", "-q"}, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const Clip out = ReadClip(run.out);
        EXPECT_EQ(out.header, clip.header);
        EXPECT_EQ(out.params, clip.params);
        EXPECT_NE(out.frames, clip.frames) << "the function changed nothing on the sample clip";
    }
}

TEST(ToolStreams, HeaderWithoutColourTagIsTakenAs420) {
    ScratchDir dir;
    Clip clip = tooltest::SampleClip(176, 144, 2);
    clip.header = "YUV4MPEG2 W176 H144 F25:1";
    WriteFile(dir.File("in.y4m"), ClipBytes(clip));
    const ToolRun run = RunNorb({"wb", "in.y4m", "out.y4m", "-q"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const Clip out = ReadClip(ReadFile(dir.File("out.y4m")));
    EXPECT_EQ(out.header, clip.header);
    ASSERT_EQ(out.frames.size(), 2u);
}

TEST(ToolStreams, LumaOnlyInputGivesLumaOnlyOutput) {
    ScratchDir dir;
    const Clip color = tooltest::SampleClip(192, 160, 3);
    Clip mono;
    mono.header = "YUV4MPEG2 W192 H160 F25:1 Ip A1:1 Cmono";
    for (const auto &f : color.frames) mono.frames.emplace_back(f.begin(), f.begin() + 192 * 160);
    WriteFile(dir.File("mono.y4m"), ClipBytes(mono));
    for (const char *function : {"dehaze", "denoise", "lowlight", "hdr"}) {
        SCOPED_TRACE(function);
        const ToolRun run = RunNorb({function, "mono.y4m", "-", "-q"}, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const Clip out = ReadClip(run.out);
        EXPECT_EQ(out.header, mono.header);
        ASSERT_EQ(out.frames.size(), 3u);
        EXPECT_NE(out.frames, mono.frames);
    }
    // As raw yuv420p the frames get neutral chroma.
    const ToolRun raw = RunNorb({"hdr", "mono.y4m", "out_192x160.yuv", "-q"}, dir.path());
    ASSERT_EQ(raw.status, 0) << raw.err;
    const std::string bytes = ReadFile(dir.File("out_192x160.yuv"));
    ASSERT_EQ(bytes.size(), 3u * 192 * 160 * 3 / 2);
    EXPECT_EQ(bytes.substr(192 * 160, 2 * 96 * 80), std::string(2 * 96 * 80, '\x80'));
}

TEST(ToolStreams, RawYuvByNameHintOrSizeAndOnPipes) {
    ScratchDir dir;
    const Clip clip = tooltest::SampleClip(176, 144, 3);
    std::string raw;
    for (const auto &f : clip.frames) raw.append(reinterpret_cast<const char *>(f.data()), f.size());
    WriteFile(dir.File("in_176x144.yuv"), raw);
    WriteFile(dir.File("in.y4m"), ClipBytes(clip));

    const ToolRun by_name = RunNorb({"wb", "in_176x144.yuv", "out.yuv", "-q"}, dir.path());
    ASSERT_EQ(by_name.status, 0) << by_name.err;
    const ToolRun from_y4m = RunNorb({"wb", "in.y4m", "-", "-q"}, dir.path());
    ASSERT_EQ(from_y4m.status, 0) << from_y4m.err;
    const Clip reference = ReadClip(from_y4m.out);
    std::string expected;
    for (const auto &f : reference.frames) expected.append(reinterpret_cast<const char *>(f.data()), f.size());
    EXPECT_EQ(ReadFile(dir.File("out.yuv")), expected);

    // Raw on standard input with --size, written as y4m.
    const ToolRun piped = RunNorb({"wb", "--size", "176x144", "-", "out.y4m", "-q"}, dir.path(),
                                  dir.File("in_176x144.yuv"));
    ASSERT_EQ(piped.status, 0) << piped.err;
    const Clip out = ReadClip(ReadFile(dir.File("out.y4m")));
    EXPECT_EQ(out.header, norbtool::DefaultY4mHeader(176, 144, norbtool::Chroma::k420));
    EXPECT_EQ(out.frames, reference.frames);
}

TEST(ToolStreams, KernelLinesOnStandardOutputNeverEnterThePipedStream) {
    // An odd height makes the guided filter's precondition print a line on
    // standard output; it must show on standard error instead.
    ScratchDir dir;
    WriteSample(dir, "odd.y4m", 320, 241, 3);
    const ToolRun run = tooltest::RunShell("cat odd.y4m | \"$NORB_TOOL\" dehaze - - | cat > out.y4m", dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("failed at"), std::string::npos) << "the kernel printed nothing: " << run.err;
    const Clip out = ReadClip(ReadFile(dir.File("out.y4m")));
    EXPECT_EQ(out.frames.size(), 3u);
}

TEST(ToolStreams, LibraryLogGoesToATemporaryFileUnlessLogIsGiven) {
    ScratchDir dir;
    WriteSample(dir, "in.y4m", 176, 144, 2);
    ASSERT_EQ(tooltest::RunShell("mkdir tmp", dir.path()).status, 0);
    const std::vector<std::string> env = {"TMPDIR=" + dir.File("tmp")};
    const ToolRun run = RunNorb({"wb", "in.y4m", "out.y4m", "-q"}, dir.path(), "", env);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.y4m", "out.y4m", "tmp"}));
    EXPECT_EQ(tooltest::DirEntries(dir.File("tmp")), std::vector<std::string>{});

    const ToolRun logged = RunNorb({"wb", "in.y4m", "out.y4m", "-q", "--log", "run.log"}, dir.path(), "", env);
    ASSERT_EQ(logged.status, 0) << logged.err;
    EXPECT_NE(ReadFile(dir.File("run.log")).find("NORB version v1.0.3  compiled at"), std::string::npos);
}

TEST(ToolStreams, PadProcessesWidthsTheLibraryCannotTake) {
    ScratchDir dir;
    WriteSample(dir, "in.y4m", 854, 160, 2);
    for (const char *function : {"dehaze", "wb"}) {
        SCOPED_TRACE(function);
        const ToolRun refused = RunNorb({function, "in.y4m", "out.y4m", "-q"}, dir.path());
        EXPECT_NE(refused.status, 0);
        const ToolRun padded = RunNorb({function, "in.y4m", "out.y4m", "-q", "--pad"}, dir.path());
        ASSERT_EQ(padded.status, 0) << padded.err;
        const Clip out = ReadClip(ReadFile(dir.File("out.y4m")));
        EXPECT_EQ(out.header, norbtool::DefaultY4mHeader(854, 160, norbtool::Chroma::k420));
        EXPECT_EQ(out.frames.size(), 2u);
    }
}

TEST(ToolStreams, ProgressIsASummaryOffATerminalAndNothingWhenQuiet) {
    ScratchDir dir;
    WriteSample(dir, "in.y4m", 176, 144, 4);
    const ToolRun run = RunNorb({"denoise", "in.y4m", "out.y4m"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
    const std::vector<std::string> lines = tooltest::Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("norb denoise: 4 frames in ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" fps)"), std::string::npos);

    const ToolRun quiet = RunNorb({"denoise", "in.y4m", "out.y4m", "--quiet"}, dir.path());
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
}

TEST(ToolStreams, FifosAreWrittenInPlaceAndLinksStayLinks) {
    // Only regular files go through a temporary file and a rename; anything
    // else (a FIFO here, a device such as /dev/null alike) is never replaced.
    ScratchDir dir;
    WriteSample(dir, "in.y4m", 176, 144, 2);
    const ToolRun fifo = tooltest::RunShell(
        "mkfifo fifo.y4m && { cat fifo.y4m > copy.y4m & } && \"$NORB_TOOL\" wb -q in.y4m fifo.y4m --preview p.png "
        "&& wait && test -p fifo.y4m",
        dir.path());
    ASSERT_EQ(fifo.status, 0) << fifo.err;
    EXPECT_EQ(ReadClip(ReadFile(dir.File("copy.y4m"))).frames.size(), 2u);

    const ToolRun link = tooltest::RunShell(
        "mkdir real && ln -s real/out.y4m link.y4m && ln -s real/p.png link.png && "
        "\"$NORB_TOOL\" wb -q in.y4m link.y4m --preview link.png && test -L link.y4m && test -L link.png",
        dir.path());
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(ReadClip(ReadFile(dir.File("real/out.y4m"))).frames.size(), 2u);
    EXPECT_EQ(tooltest::DirEntries(dir.File("real")), (std::vector<std::string>{"out.y4m", "p.png"}));
}

TEST(ToolStreams, SampleWritesTheRequestedClip) {
    ScratchDir dir;
    const ToolRun run = RunNorb({"sample", "s.y4m", "--frames", "5", "--size", "352x288", "-q"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const Clip clip = ReadClip(ReadFile(dir.File("s.y4m")));
    EXPECT_EQ(clip.header, "YUV4MPEG2 W352 H288 F25:1 Ip A1:1 C420jpeg");
    ASSERT_EQ(clip.frames.size(), 5u);
    EXPECT_NE(clip.frames[0], clip.frames[4]) << "the shapes move";
    const ToolRun piped = RunNorb({"sample", "-", "-q"}, dir.path());
    ASSERT_EQ(piped.status, 0);
    EXPECT_EQ(ReadClip(piped.out).frames.size(), 30u);
}

TEST(ToolStreams, HelpAndVersionGoToStandardOutput) {
    ScratchDir dir;
    const ToolRun version = RunNorb({"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "norb 1.0.3\n");
    const ToolRun help = RunNorb({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    for (const char *name : {"dehaze", "denoise", "wb", "lowlight", "hdr", "sample"})
        EXPECT_NE(help.out.find(std::string("  ") + name + " "), std::string::npos) << name;
    const ToolRun denoise = RunNorb({"denoise", "--help"}, dir.path());
    EXPECT_EQ(denoise.status, 0);
    EXPECT_NE(denoise.out.find("--spatial"), std::string::npos);
    EXPECT_EQ(denoise.err, "");
}

}  // namespace
