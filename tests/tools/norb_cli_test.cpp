// The norb binary end to end: what a user sees on its streams, in its files
// and in its exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/norb_test.h"
#include "tool_test_util.h"
#include "host/library_log.h"
#include "tools/media/y4m.h"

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

// A parse failure is recorded with EXPECT rather than ASSERT, because ASSERT can't be used in a
// function that returns a value. The caller therefore goes on with whatever was parsed, which is
// why tests that index frames first ASSERT the frame count.
Clip ReadClip(const std::string &bytes) {
    Clip clip;
    std::string error;
    EXPECT_TRUE(ParseClip(bytes, &clip, &error)) << error;
    return clip;
}

// ---------------------------------------------------------------------------
// Refusals: one line on standard error, a non-zero status, nothing new or
// changed in the folder (no output, no temporary file, no norb.log, every
// file as it was).

struct ErrorCase {
    // One command line and the refusal it must give. The message is looked up with find, so a row
    // may hold just the telling part of the line, and the wording around it can change without
    // touching the row.
    const char *name;
    std::vector<std::string> args;
    const char *message;  // a part of the one line
    // Left out of most rows: the default means that the run gets no input file on standard input.
    // A row that reads "-" names here the file of the scratch folder to feed it.
    const char *stdin_file = "";
};

// Fills a scratch folder with good and damaged inputs, takes a snapshot of names and contents, and
// lets each test check after a run that the folder still matches it. A test that writes a file on
// purpose must not call ExpectUnchanged afterwards, since the snapshot isn't renewed.
class ToolErrors : public ::testing::Test {
protected:
    void SetUp() override {
        // At 320x240 a 4:2:0 frame has 320 * 240 * 3 / 2 = 115200 bytes, and both sides are
        // multiples of 16, so no size rule gets in the way of the refusal a row is after. The byte
        // counts in the truncation messages follow from this size.
        WriteSample(dir_, "clip.y4m", 320, 240, 2);
        const std::string clip = ReadFile(dir_.File("clip.y4m"));
        // Cuts into the second frame only: 115200 - 1000 = 114200 bytes of it remain, and frame 0
        // stays whole.
        WriteFile(dir_.File("truncated.y4m"), clip.substr(0, clip.size() - 1000));
        // No line feed follows, so the input ends within the marker of a third frame. That counts
        // as a truncated stream with two complete frames, unlike the next file, whose marker line
        // is complete but wrong and is refused outright.
        WriteFile(dir_.File("frame-line.y4m"), clip + "FRAME");
        WriteFile(dir_.File("not-frame.y4m"), clip + "FRAMX\n");
        WriteFile(dir_.File("garbage.y4m"), "this is not a video\n");
        WriteFile(dir_.File("empty.y4m"), "");
        WriteFile(dir_.File("no-width.y4m"), "YUV4MPEG2 H240 F25:1\n");
        WriteFile(dir_.File("c444.y4m"), "YUV4MPEG2 W320 H240 F25:1 C444\n");
        WriteFile(dir_.File("c420p10.y4m"), "YUV4MPEG2 W320 H240 F25:1 C420p10\n");
        WriteFile(dir_.File("mono.y4m"), "YUV4MPEG2 W320 H240 F25:1 Cmono\nFRAME\n" + std::string(320 * 240, 'x'));
        // This and the following size files are a header with no frames. That is enough, because
        // the expected refusals rest on the size in the header. 180 is a multiple of 4 but not of
        // 16, so it lies between 176 and 192, the two widths named in the dehaze message.
        WriteFile(dir_.File("narrow.y4m"), "YUV4MPEG2 W180 H144 F25:1\n");
        WriteFile(dir_.File("small.y4m"), "YUV4MPEG2 W160 H120 F25:1\n");
        // Too wide only: scaled by 7680 / 8192 = 0.9375, the 4320 rows become 4050, which gives
        // the expected suggestion of 7680x4050.
        WriteFile(dir_.File("large.y4m"), "YUV4MPEG2 W8192 H4320 F25:1\n");
        // Too tall by 4 rows. The expected 1916x4314 keeps the shape: 1916 * 4324 / 1920 is
        // 4314.99, taken down to an even 4314.
        WriteFile(dir_.File("tall.y4m"), "YUV4MPEG2 W1920 H4324 F25:1\n");
        // Past both limits in the same proportion: 8192 and 4608 times 0.9375 are 7680 and 4320,
        // so here the suggestion is the maximum itself.
        WriteFile(dir_.File("uhd.y4m"), "YUV4MPEG2 W8192 H4608 F25:1\n");
        WriteFile(dir_.File("clip.yuv"), std::string(320 * 240 * 3 / 2, 'x'));
        // One whole raw frame and 100 bytes of a second. The size in the name is what lets the
        // tool open it without --size; clip.yuv above has no such hint and is refused for that.
        WriteFile(dir_.File("cut_320x240.yuv"), std::string(320 * 240 * 3 / 2 + 100, 'x'));
        WriteFile(dir_.File("old.y4m"), "an existing output\n");
        // The width value carries a sequence that would set a terminal's title if it were echoed
        // as it is. The refusal must show the bytes as \x1B and \x07 instead.
        WriteFile(dir_.File("escape.y4m"), "YUV4MPEG2 W\x1b]0;title\x07 H240\n");
        // Makes a directory to use as an unreadable input and as a detour in paths
        // (adir/../clip.y4m), and two links to the clip, so that the same file can be reached by
        // names that differ as text.
        mkdir_ok_ = tooltest::RunShell("mkdir adir && ln -s clip.y4m link.y4m && ln -s clip.y4m clip-link.png",
                                       dir_.path())
                        .status == 0;
        // The snapshot has to come after the last file is made. A file created later in SetUp
        // would show up as a change in each test that calls ExpectUnchanged.
        before_ = dir_.Entries();
        for (const std::string &name : before_) contents_.push_back(ReadFile(dir_.File(name)));
    }

    // Every file of the folder as SetUp left it.
    void ExpectUnchanged() const {
        // A failed ASSERT leaves only this helper, not the test that called it, so a table loop
        // goes on to its next row. The contents aren't compared when the names already differ.
        ASSERT_EQ(dir_.Entries(), before_);
        for (size_t i = 0; i < before_.size(); ++i)
            EXPECT_TRUE(ReadFile(dir_.File(before_[i])) == contents_[i]) << before_[i] << " changed";
    }

    ScratchDir dir_;
    bool mkdir_ok_ = false;
    // before_ and contents_ run in parallel: contents_[i] holds the bytes of before_[i].
    std::vector<std::string> before_;
    std::vector<std::string> contents_;
};

// Runs the tool once per row in the same folder, which is sound only because a refusal changes
// nothing there. If a row does leave a file behind, the rows after it fail as well, so look at the
// first failure.
TEST_F(ToolErrors, EachRefusalIsOneLineANonZeroStatusAndNoOutputFile) {
    ASSERT_TRUE(mkdir_ok_);
    // Some rows sit right at a limit. Frames count from 0, so --preview-frame 2 is one past the
    // end of a two-frame clip. A region of 321 columns is one too wide for 320, and a dehaze
    // region 15 columns wide rounds down to 0 multiples of 16. The clock rows hold numbers far
    // beyond the limit of 1000000000 seconds.
    const ErrorCase cases[] = {
        {"missing input", {"wb", "missing.y4m", "out.y4m"}, "cannot open input missing.y4m: No such file"},
        {"unreadable input", {"wb", "adir", "out.y4m"}, "cannot read adir"},
        {"empty input", {"wb", "empty.y4m", "out.y4m"}, "bad header: empty.y4m is empty"},
        {"not y4m", {"wb", "garbage.y4m", "out.y4m"}, "bad header: not a YUV4MPEG2 stream"},
        {"no width", {"wb", "no-width.y4m", "out.y4m"}, "bad header: no width (W) tag"},
        {"not a FRAME line", {"wb", "not-frame.y4m", "out.y4m"}, "frame 2 of not-frame.y4m does not start with FRAME"},
        {"control bytes of the header shown escaped",
         {"wb", "escape.y4m", "out.y4m"},
         "bad header: width W\\x1B]0;title\\x07 is not a positive number"},
        {"colour space", {"wb", "c444.y4m", "out.y4m"}, "unsupported format: colour space C444"},
        {"bit depth", {"wb", "c420p10.y4m", "out.y4m"}, "unsupported format: C420p10 has 10-bit samples"},
        {"mono for white balance", {"wb", "mono.y4m", "out.y4m"}, "wb (white balance) needs colour"},
        {"raw without size", {"wb", "clip.yuv", "out.yuv"}, "needs its frame size: give --size WxH"},
        {"size for y4m", {"wb", "clip.y4m", "out.y4m", "--size", "320x240"}, "--size is for raw .yuv input"},
        {"width for dehaze without padding",
         {"dehaze", "narrow.y4m", "out.y4m", "--no-pad"},
         "180x144: the width is not a multiple of 16, which dehaze needs; the nearest accepted size is 176x144 "
         "(without --no-pad it is processed at 192x144 and cropped back)"},
        {"too small",
         {"wb", "small.y4m", "out.y4m"},
         "160x120: smaller than the library's minimum of 176 x 144; the nearest accepted size is 176x144"},
        {"too small with pad", {"wb", "small.y4m", "out.y4m", "--pad"}, "nearest accepted size is 176x144"},
        {"too large",
         {"hdr", "large.y4m", "out.y4m"},
         "8192x4320: larger than the library's maximum of 7680 x 4320; the largest accepted size of its shape is "
         "7680x4050"},
        {"too tall", {"wb", "tall.y4m", "out.y4m"}, "the largest accepted size of its shape is 1916x4314"},
        {"16:9 past the maximum", {"wb", "uhd.y4m", "out.y4m"}, "the largest accepted size of its shape is 7680x4320"},
        {"strength",
         {"dehaze", "clip.y4m", "out.y4m", "--strength", "0"},
         "invalid option: --strength 0 for dehaze: takes 1 to 5"},
        {"low light strength", {"lowlight", "clip.y4m", "out.y4m", "--strength=6"}, "takes -44 to 5"},
        {"saturation", {"dehaze", "clip.y4m", "out.y4m", "--saturation", "x"}, "--saturation x for dehaze"},
        {"option",
         {"dehaze", "clip.y4m", "out.y4m", "--option", "6"},
         "the library's failed check: param->scale_satu > 0 && param->scale_satu <= 2.0"},
        {"style", {"hdr", "clip.y4m", "out.y4m", "--style", "loud"}, "takes never, always, dark or steady"},
        {"option of another function",
         {"wb", "clip.y4m", "out.y4m", "--saturation", "2"},
         "--saturation is not an option of wb"},
        {"unknown option", {"denoise", "clip.y4m", "out.y4m", "--fast"}, "--fast is not an option of denoise"},
        {"value on a switch", {"denoise", "clip.y4m", "out.y4m", "--spatial=1"}, "--spatial takes no value"},
        {"missing value", {"denoise", "clip.y4m", "out.y4m", "--roi"}, "--roi needs a value"},
        {"roi text", {"wb", "clip.y4m", "out.y4m", "--roi", "1,2,3"}, "takes x,y,width,height"},
        {"one file name", {"wb", "clip.y4m"}, "usage: norb wb"},
        {"unknown function", {"sharpen", "clip.y4m", "out.y4m"}, "unknown function 'sharpen'"},
        {"preview frame beyond the input",
         {"wb", "clip.y4m", "out.y4m", "--preview", "p.png", "--preview-frame", "2"},
         "the input has 2 frames"},
        {"start beyond every clock",
         {"wb", "clip.y4m", "out.y4m", "--start", "99999999999999999999"},
         "invalid option: --start 99999999999999999999: takes at most 1000000000 seconds"},
        {"duration beyond every clock",
         {"wb", "clip.y4m", "out.y4m", "--duration", "10000000000000"},
         "invalid option: --duration 10000000000000: takes at most 1000000000 seconds"},
        {"start past the end",
         {"wb", "clip.y4m", "out.y4m", "--start", "100"},
         "invalid option: --start lies past the last frame of clip.y4m"},
        {"start past the end of a pipe",
         {"wb", "-", "out.y4m", "--start", "1"},
         "invalid option: --start lies past the last frame of standard input",
         "clip.y4m"},
        {"region past the frame",
         {"wb", "clip.y4m", "out.y4m", "--roi", "0,0,321,240"},
         "invalid option: --roi 0,0,321,240 reaches past the 320x240 frame"},
        {"negative region",
         {"denoise", "clip.y4m", "out.y4m", "--roi", "-16,0,64,64"},
         "invalid option: --roi -16,0,64,64: x, y, width and height must not be negative"},
        {"region dehaze rounds to nothing",
         {"dehaze", "clip.y4m", "out.y4m", "--roi", "0,0,15,240"},
         "dehaze rounds the region down to multiples of 16, which leaves nothing of it"},
        {"strength of the documented spatial denoise",
         {"denoise", "clip.y4m", "out.y4m", "--spatial", "--documented", "--strength", "3"},
         "invalid option: --strength with --spatial and a documented mode: the spatial (bilateral) filter has fixed "
         "tables"},
        {"strength of the classic spatial denoise",
         {"denoise", "clip.y4m", "out.y4m", "--classic", "--spatial", "--strength", "3"},
         "--strength with --spatial and a documented mode"},
        {"output is the input",
         {"wb", "clip.y4m", "clip.y4m"},
         "invalid option: OUTPUT clip.y4m is the same file as INPUT clip.y4m: norb never writes over its input"},
        {"output is the input by another name",
         {"wb", "clip.y4m", "adir/../clip.y4m"},
         "OUTPUT adir/../clip.y4m is the same file as INPUT clip.y4m"},
        {"output is a link to the input", {"wb", "clip.y4m", "link.y4m"}, "OUTPUT link.y4m is the same file as INPUT"},
        {"output is standard input",
         {"wb", "-", "clip.y4m"},
         "OUTPUT clip.y4m is the same file as INPUT - (standard input)",
         "clip.y4m"},
        {"log is the input",
         {"wb", "clip.y4m", "out.y4m", "--log", "clip.y4m"},
         "--log clip.y4m is the same file as INPUT clip.y4m"},
        {"preview is the input",
         {"wb", "clip.y4m", "out.y4m", "--preview", "clip-link.png"},
         "--preview clip-link.png is the same file as INPUT clip.y4m"},
        {"preview not png",
         {"wb", "clip.y4m", "out.y4m", "--preview", "p.jpg"},
         "invalid option: --preview p.jpg: the picture is written as PNG; name it FILE.png"},
        {"log is the output",
         {"wb", "clip.y4m", "old.y4m", "--log", "./old.y4m"},
         "--log ./old.y4m is the same file as OUTPUT old.y4m; name another file"},
        {"log is the output to be",
         {"wb", "clip.y4m", "new.y4m", "--log", "adir/../new.y4m"},
         "--log adir/../new.y4m is the same file as OUTPUT new.y4m"},
        {"log is the preview",
         {"wb", "clip.y4m", "out.y4m", "--preview", "p.png", "--log", "p.png"},
         "--log p.png is the same file as --preview p.png"},
        {"log on standard output",
         {"wb", "clip.y4m", "out.y4m", "--log", "/dev/stdout"},
         "--log /dev/stdout: standard output carries only frames"},
        {"output folder missing", {"wb", "clip.y4m", "nowhere/out.y4m"}, "cannot create output nowhere/out.y4m"},
        {"sample size", {"sample", "s.y4m", "--size", "8x8"}, "--size takes WxH"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The file is given by its full path in the scratch folder; rows without one pass an empty
        // string on to RunNorb.
        const std::string stdin_path = c.stdin_file[0] != '\0' ? dir_.File(c.stdin_file) : "";
        const ToolRun run = RunNorb(c.args, dir_.path(), stdin_path);
        EXPECT_NE(run.status, 0);
        // Exactly one line feed: this fails both for a second line and for a message that isn't
        // ended. Together with the prefix check below, it shows that the one line comes from norb
        // and not from the library.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("norb: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Standard output may be a video stream in other runs, so a refusal must not put text
        // there.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << "a terminal control sequence";
        // Checked after each row rather than once at the end, so that the trace names the command
        // that left or altered a file.
        ExpectUnchanged();
    }
}

TEST_F(ToolErrors, WrittenFilesAreComparedWithTheInputByTheFileNotTheName) {
    // Standard output redirected onto the input, by - and by its device names.
    for (const char *output : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(output);
        // The redirection appends on purpose. With a single > the shell would empty clip.y4m
        // before norb started, and the test could no longer tell whether norb had left the input
        // alone.
        const ToolRun run = tooltest::RunShell(std::string("\"$NORB_TOOL\" wb -q clip.y4m ") + output + " >> clip.y4m",
                                               dir_.path());
        EXPECT_NE(run.status, 0);
        // The text is searched from "(standard output)" on, so the check holds for "-" and for the
        // three device names alike, whichever of them the message repeats.
        EXPECT_NE(run.err.find("(standard output) is the same file as INPUT clip.y4m"), std::string::npos) << run.err;
        ExpectUnchanged();
    }
}

// Compares what is left of damaged inputs with a run on the undamaged clip. Truncation is a
// warning and not a refusal, so status 0 is expected here, in contrast to the other tests of this
// fixture.
TEST_F(ToolErrors, TruncatedInputsKeepEveryCompleteFrame) {
    // One warning line (also under -q), status 0, and the complete frames as
    // a run on them alone gives.
    const ToolRun whole = RunNorb({"wb", "clip.y4m", "-", "-q"}, dir_.path());
    ASSERT_EQ(whole.status, 0) << whole.err;
    // Both frames of the whole clip after white balance. A truncated input must give the same
    // first frame or frames, which shows that the cut end had no influence on the frames before
    // it.
    const Clip reference = ReadClip(whole.out);
    struct Case {
        std::vector<std::string> args;
        const char *message;
        // Complete frames expected in the output: 1 where the second frame is cut short, 2 where
        // both frames are whole and just the start of a third follows.
        size_t frames;
        const char *stdin_file = "";
    } cases[] = {
        {{"wb", "truncated.y4m", "-"},
         "norb: warning: truncated last frame: frame 1 of truncated.y4m has 114200 of its 115200 bytes; kept the 1 "
         "complete frame before it\n",
         1},
        {{"wb", "frame-line.y4m", "-"},
         "norb: warning: truncated last frame: frame 2 of frame-line.y4m ends inside its FRAME line; kept the 2 "
         "complete frames before it\n",
         2},
        {{"wb", "-", "-"}, "frame 1 of standard input has 114200 of its 115200 bytes", 1, "truncated.y4m"},
        {{"denoise", "-", "-"}, "frame 1 of standard input has", 1, "truncated.y4m"},
        {{"wb", "cut_320x240.yuv", "-"}, "frame 1 of cut_320x240.yuv has 100 of its", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = c.args;
        args.push_back("-q");
        const ToolRun run = RunNorb(args, dir_.path(), c.stdin_file[0] != '\0' ? dir_.File(c.stdin_file) : "");
        EXPECT_EQ(run.status, 0) << run.err;
        // Even with -q, one line is left: the warning that frames were lost. The usual summary
        // must not join it.
        EXPECT_EQ(tooltest::Lines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Raw input written to "-" comes out raw, without a y4m header, so it can't be parsed as a
        // clip. Its length is checked instead: 1 * 320 * 240 * 3 / 2 = 115200 bytes, with the 100
        // stray bytes gone.
        if (args[1] == "cut_320x240.yuv") {
            EXPECT_EQ(run.out.size(), c.frames * 320 * 240 * 3 / 2);
            continue;
        }
        const Clip out = ReadClip(run.out);
        ASSERT_EQ(out.frames.size(), c.frames);
        // The reference was made with white balance, so the pixels are compared just for the wb
        // rows. For denoise the loop condition is false from the start and the frame count is the
        // whole check.
        for (size_t i = 0; i < c.frames && c.args[0] == "wb"; ++i)
            EXPECT_TRUE(out.frames[i] == reference.frames[i]) << "frame " << i;
    }
    // To a file: the file holds them.
    const ToolRun file = RunNorb({"wb", "truncated.y4m", "out.y4m", "-q"}, dir_.path());
    EXPECT_EQ(file.status, 0);
    EXPECT_EQ(ReadClip(ReadFile(dir_.File("out.y4m"))).frames.size(), 1u);
}

TEST_F(ToolErrors, ClosedOutputPipeIsReportedAndLeavesNothing) {
    // head takes 100 bytes and exits, while the two frames need over 230000. That is more than the
    // 64 KiB a Linux pipe holds by default, so norb is bound to write to a closed pipe. The
    // non-zero status has to be norb's own: head itself succeeds.
    const ToolRun run = tooltest::RunShell("\"$NORB_TOOL\" wb clip.y4m - | head -c 100 >/dev/null", dir_.path());
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("norb: cannot write output: Broken pipe"), std::string::npos) << run.err;
    ExpectUnchanged();
    // Under -q a reader that stopped early ends the run without a word.
    for (const char *function : {"wb", "denoise"}) {
        SCOPED_TRACE(function);
        // A preview is asked for as well, so that the run has a second file it could leave behind.
        // ExpectUnchanged below fails if p.png or a part of it appears.
        const ToolRun quiet = tooltest::RunShell(
            std::string("\"$NORB_TOOL\" ") + function + " -q clip.y4m - --preview p.png | head -c 100 >/dev/null",
            dir_.path());
        // Silence doesn't mean success: the status still tells a script that the output is
        // incomplete.
        EXPECT_NE(quiet.status, 0);
        EXPECT_EQ(quiet.err, "");
        ExpectUnchanged();
    }
}

// ---------------------------------------------------------------------------
// Streams and files of successful runs.

TEST(ToolStreams, HeaderAndFrameParametersGoBackOutUnchangedForEveryFunction) {
    ScratchDir dir;
    Clip clip = tooltest::SampleClip(192, 160, 5);
    // Uses values that differ from the tool's own default header: a fractional frame rate,
    // interlacing, an aspect ratio, another 4:2:0 variant and an unknown X tag. A header rebuilt
    // from parsed fields instead of passed on would be likely to lose one of them.
    clip.header = "YUV4MPEG2 W192 H160 F30000:1001 It A16:15 C420paldv XCOLORRANGE=FULL XFOO=bar";
    // One entry per frame, five for five frames. Each non-empty one starts with the space that
    // separates it from the word FRAME. As the entries differ, parameters attached to the wrong
    // frame would show, which matters most for denoise, whose frames come back late.
    clip.params = {"", " Ib", " XA=1", "", " It XB=2"};
    WriteFile(dir.File("in.y4m"), ClipBytes(clip));
    for (const char *function : {"dehaze", "denoise", "wb", "lowlight", "hdr"}) {
        SCOPED_TRACE(function);
        std::vector<std::string> args = {function, "in.y4m", "-", "-q"};
        // The sample is not dark: the defaults of hdr and low light leave it alone.
        if (std::string(function) == "hdr") args.push_back("--style=always");
        if (std::string(function) == "lowlight") args.push_back("--documented");
        const ToolRun run = RunNorb(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const Clip out = ReadClip(run.out);
        EXPECT_EQ(out.header, clip.header);
        EXPECT_EQ(out.params, clip.params);
        // Guards the two checks above against a run that merely copies its input. One changed
        // frame is enough to pass, since the whole lists are compared.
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
    // The missing tag stays missing: the tool reads the frames as 4:2:0 but doesn't write that
    // assumption into the header.
    EXPECT_EQ(out.header, clip.header);
    ASSERT_EQ(out.frames.size(), 2u);
}

TEST(ToolStreams, LumaOnlyInputGivesLumaOnlyOutput) {
    ScratchDir dir;
    const Clip color = tooltest::SampleClip(192, 160, 3);
    Clip mono;
    mono.header = "YUV4MPEG2 W192 H160 F25:1 Ip A1:1 Cmono";
    // The luma plane comes first in a frame, so its first 192 * 160 = 30720 bytes are the whole of
    // a luma-only frame.
    for (const auto &f : color.frames) mono.frames.emplace_back(f.begin(), f.begin() + 192 * 160);
    WriteFile(dir.File("mono.y4m"), ClipBytes(mono));
    // White balance isn't in the list because it needs colour and refuses such input; ToolErrors
    // has a row for that.
    for (const char *function : {"dehaze", "denoise", "lowlight", "hdr"}) {
        SCOPED_TRACE(function);
        std::vector<std::string> args = {function, "mono.y4m", "-", "-q"};
        // The sample is not dark: the defaults of hdr and low light leave it alone.
        if (std::string(function) == "hdr") args.push_back("--style=always");
        if (std::string(function) == "lowlight") args.push_back("--documented");
        const ToolRun run = RunNorb(args, dir.path());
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
    // Looks at the first frame: after 30720 luma bytes come two planes of 96 x 80, together 15360
    // bytes, each of which must be 128, the value for no colour.
    EXPECT_EQ(bytes.substr(192 * 160, 2 * 96 * 80), std::string(2 * 96 * 80, '\x80'));
}

TEST(ToolStreams, RawYuvByNameHintOrSizeAndOnPipes) {
    ScratchDir dir;
    const Clip clip = tooltest::SampleClip(176, 144, 3);
    // The same frames as in.y4m, without the header and the FRAME lines. Both inputs must
    // therefore give the same pixels, and the y4m run serves as the reference for the raw ones.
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
    // Raw input brings no header to pass on, so the tool has to write its default one for the size
    // given by --size.
    EXPECT_EQ(out.header, norbtool::DefaultY4mHeader(176, 144, norbtool::Chroma::k420));
    EXPECT_EQ(out.frames, reference.frames);
}

TEST(ToolStreams, KernelLinesOnStandardOutputNeverEnterThePipedStream) {
    // An odd height makes the guided filter's precondition print a line on
    // standard output; it must show on standard error instead, and nowhere
    // under -q.
    ScratchDir dir;
    // 241 rows are odd and also no multiple of 16. Dehaze would normally extend them to 256, an
    // even height at which the line isn't printed, hence --no-pad in its command below.
    WriteSample(dir, "odd.y4m", 320, 241, 3);
    // The documented modes' guided filter runs over the whole plane.
    for (const std::string function : {"lowlight --documented", "dehaze --no-pad --documented"}) {
        SCOPED_TRACE(function);
        // Both ends are pipes, so frames and stray text would share one stream. A kernel line that
        // got into it would land between or inside frames, and out.y4m would no longer parse to
        // three frames.
        const ToolRun run = tooltest::RunShell("cat odd.y4m | \"$NORB_TOOL\" " + function + " - - | cat > out.y4m",
                                               dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        // Also proves that the test tests something: if the library stopped printing the line, the
        // parse below would pass without having shown that it is kept out of the stream.
        EXPECT_NE(run.err.find("failed at"), std::string::npos) << "the kernel printed nothing: " << run.err;
        EXPECT_EQ(ReadClip(ReadFile(dir.File("out.y4m"))).frames.size(), 3u);
        const ToolRun quiet = tooltest::RunShell("cat odd.y4m | \"$NORB_TOOL\" " + function + " -q - - | cat > out.y4m",
                                                 dir.path());
        ASSERT_EQ(quiet.status, 0) << quiet.err;
        EXPECT_EQ(quiet.err, "");
        EXPECT_EQ(ReadClip(ReadFile(dir.File("out.y4m"))).frames.size(), 3u);
    }
}

TEST(ToolStreams, LibraryLogGoesToATemporaryFileUnlessLogIsGiven) {
    ScratchDir dir;
    WriteSample(dir, "in.y4m", 176, 144, 2);
    ASSERT_EQ(tooltest::RunShell("mkdir tmp", dir.path()).status, 0);
    // Points temporary files at an empty folder of the test's own, so that a log left behind can
    // be seen there. In the shared temporary folder it would be lost among other files.
    const std::vector<std::string> env = {"TMPDIR=" + dir.File("tmp")};
    const ToolRun run = RunNorb({"wb", "in.y4m", "out.y4m", "-q"}, dir.path(), "", env);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.y4m", "out.y4m", "tmp"}));
    // Read after the run has ended: the folder being empty shows that the temporary log is gone,
    // not that there never was one.
    EXPECT_EQ(tooltest::DirEntries(dir.File("tmp")), std::vector<std::string>{});

    const ToolRun logged = RunNorb({"wb", "in.y4m", "out.y4m", "-q", "--log", "run.log"}, dir.path(), "", env);
    ASSERT_EQ(logged.status, 0) << logged.err;
    EXPECT_NE(ReadFile(dir.File("run.log")).find("NORB version v1.0.3  compiled at"), std::string::npos);
}

// A --log that cannot be written is refused before any work (a FIFO that no
// program reads would hang the run, a missing folder would keep no log);
// a TMPDIR where no temporary log can be made is passed over for /tmp.
TEST(ToolStreams, LogsThatCannotBeWrittenAreRefusedAndAnUnusableTmpdirIsPassedOver) {
    ScratchDir dir;
    WriteSample(dir, "in.y4m", 176, 144, 2);
    ASSERT_EQ(tooltest::RunShell("mkfifo fifo", dir.path()).status, 0);
    const struct {
        const char *log;
        const char *message;
    } cases[] = {
        {"fifo", "norb: cannot write --log fifo: it is a FIFO that no program reads; name a file\n"},
        {"nowhere/run.log",
         "norb: cannot write --log nowhere/run.log: No such file or directory; name a file in a folder that exists\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.log);
        // Opening a FIFO for writing blocks until a reader comes. Should the tool ever do that,
        // timeout ends it after 20 seconds with status 124, and the check for status 1 fails
        // instead of the whole test program hanging.
        const ToolRun run = tooltest::RunShell(
            std::string("timeout 20 \"$NORB_TOOL\" wb -q in.y4m out.y4m --log ") + c.log, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"fifo", "in.y4m"}));
    }
    // TMPDIR names a folder that doesn't exist. Unlike a bad --log, which the user asked for by
    // name, this must not stop the run.
    const ToolRun passed_over = RunNorb({"wb", "in.y4m", "out.y4m", "-q"}, dir.path(), "",
                                        {"TMPDIR=" + dir.File("missing")});
    EXPECT_EQ(passed_over.status, 0) << passed_over.err;
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"fifo", "in.y4m", "out.y4m"}));
}

// Whatever signal ends a run, no temporary file is left: not the output's,
// not the library's log. The run is held mid-stream by a FIFO input that
// has given one frame; the signal comes once the output is open (job
// control on, so that the shell leaves SIGINT and SIGQUIT to it).
TEST(ToolStreams, NoTemporaryFileOutlivesASignal) {
    ScratchDir dir;
    WriteSample(dir, "clip.y4m", 176, 144, 3);
    // The search starts at byte 60, past the first FRAME line, and so finds the second. With a
    // header such as "YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C420jpeg", 43 bytes with its line feed,
    // the first marker is at byte 43 and is skipped.
    const size_t one_frame = ReadFile(dir.File("clip.y4m")).find("FRAME", 60);  // the header and frame 0
    ASSERT_NE(one_frame, std::string::npos);
    ASSERT_EQ(tooltest::RunShell("mkdir tmp", dir.path()).status, 0);
    // KILL can't be caught, so no handler can tidy up after it. It passes only if the temporary
    // files have no name in the folder while the run is going on.
    for (const char *signal : {"INT", "TERM", "HUP", "QUIT", "USR1", "USR2", "ALRM", "XFSZ", "VTALRM", "KILL"}) {
        SCOPED_TRACE(signal);
        // The writer sleeps after its one frame to keep the FIFO open, so norb waits for more. The
        // loop then looks in /proc for an open output: "#" begins the name Linux shows for an
        // unnamed temporary file, and ".out.y4m.norb-" that of a named one. It tries 400 times,
        // 0.02 s apart, and after about 8 seconds the signal is sent in any case. The status is
        // printed last.
        const ToolRun run = tooltest::RunShell(
            "set -m && rm -f in.y4m && mkfifo in.y4m && { { head -c " + std::to_string(one_frame) +
                " clip.y4m; sleep 20; } > in.y4m & } && writer=$! && "
                "{ TMPDIR=$PWD/tmp \"$NORB_TOOL\" wb -q in.y4m out.y4m & } && pid=$! && "
                "for i in $(seq 400); do ls -l /proc/$pid/fd 2>/dev/null | grep -q -e \"$PWD/#\" -e "
                "\"$PWD/.out.y4m.norb-\" "
                "&& break; sleep 0.02; done && kill -" +
                signal + " $pid; wait $pid; status=$?; kill $writer; rm in.y4m; echo $status",
            dir.path());
        // wait gives 128 plus the signal's number for a process that a signal ended, so 0 would
        // mean that norb finished normally. Only the last line is read, as that is the one with
        // the status.
        EXPECT_NE(tooltest::Lines(run.out).back(), "0") << "the run was not ended by the signal";
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"clip.y4m", "tmp"}));
        EXPECT_EQ(tooltest::DirEntries(dir.File("tmp")), std::vector<std::string>{});
        // Clears what a failed round may have left, so that the next signal starts from the same
        // folder and is judged on its own.
        tooltest::RunShell("rm -f out.y4m .out.y4m.norb-* tmp/*", dir.path());
    }
}

TEST(ToolStreams, WidthsTheLibraryRefusesAreExtendedByDefault) {
    // In these rows just the width needs extending: 480 and 768 are multiples of 16. 854 goes up
    // to 54 * 16 = 864 for dehaze but to 214 * 4 = 856 for white balance, and 1366 goes up to 86 *
    // 16 = 1376.
    struct Case {
        const char *function;
        int32_t w, h;
        const char *note;
    } cases[] = {
        {"dehaze", 854, 480,
         "norb: 854x480 is processed at 864x480, its last column repeated, and cropped back (dehaze needs a width "
         "that is a multiple of 16)"},
        {"wb", 854, 480,
         "norb: 854x480 is processed at 856x480, its last column repeated, and cropped back (the library needs a "
         "width that is a multiple of 4)"},
        {"lowlight", 1366, 768, "norb: 1366x768 is processed at 1376x768"},
        {"dehaze", 1366, 768, "norb: 1366x768 is processed at 1376x768"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.w));
        ScratchDir dir;
        WriteSample(dir, "in.y4m", c.w, c.h, 2);
        const ToolRun run = RunNorb({c.function, "in.y4m", "out.y4m"}, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines = tooltest::Lines(run.err);
        // Two lines: the note on the extension, then the summary of the run.
        ASSERT_EQ(lines.size(), 2u) << run.err;
        EXPECT_EQ(lines[0].rfind(c.note, 0), 0u) << lines[0];
        const std::string out = ReadFile(dir.File("out.y4m"));
        // The header must carry the original size. The extended width is a matter between the tool
        // and the library and must not reach the file.
        EXPECT_EQ(ReadClip(out).header, norbtool::DefaultY4mHeader(c.w, c.h, norbtool::Chroma::k420));
        EXPECT_EQ(ReadClip(out).frames.size(), 2u);
        // --pad is the default, kept for old command lines; --no-pad refuses.
        const ToolRun pad = RunNorb({c.function, "in.y4m", "-", "--pad", "-q"}, dir.path());
        ASSERT_EQ(pad.status, 0);
        EXPECT_EQ(pad.err, "");
        // Compares the full bytes with the default run's, so --pad may change neither pixels nor
        // header.
        EXPECT_TRUE(pad.out == out);
        const ToolRun refused = RunNorb({c.function, "in.y4m", "no.y4m", "--no-pad"}, dir.path());
        EXPECT_NE(refused.status, 0);
        EXPECT_NE(refused.err.find("without --no-pad it is processed at"), std::string::npos) << refused.err;
    }
}

TEST(ToolStreams, DehazeEnhancesTheWholeFrameToItsLastRow) {
    // 232 rows: the library's region of multiples of 16 rows stops at 224.
    ScratchDir dir;
    const Clip in = tooltest::SampleClip(320, 232, 2);
    WriteFile(dir.File("in.y4m"), ClipBytes(in));
    const size_t bottom = 224 * 320;  // the first luma byte of row 224
    // Compares rows 224 to 231 of the first frame's luma, 8 * 320 = 2560 bytes from byte 71680 on.
    // These are the rows beyond 14 * 16 = 224, which dehaze leaves out of its region unless the
    // frame is extended to 240 rows.
    const auto bottom_rows_changed = [&](const Clip &out) {
        return !std::equal(in.frames[0].begin() + bottom, in.frames[0].begin() + 232 * 320,
                           out.frames[0].begin() + bottom);
    };
    const ToolRun whole = RunNorb({"dehaze", "--documented", "in.y4m", "-", "-q"}, dir.path());
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_TRUE(bottom_rows_changed(ReadClip(whole.out)));

    // Without the extension the rows stay as they were, and the tool says so,
    // as it does for a --roi that dehaze rounds down.
    const ToolRun plain = RunNorb({"dehaze", "in.y4m", "-", "--no-pad"}, dir.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_FALSE(bottom_rows_changed(ReadClip(plain.out)));
    // at() throws on an empty list, so missing output fails the test instead of reading past the
    // end.
    EXPECT_EQ(tooltest::Lines(plain.err).at(0),
              "norb: dehaze rounds the region 0,0,320,232 (the whole frame) down to multiples of 16: it enhances "
              "0,0,320,224");
    const ToolRun roi = RunNorb({"dehaze", "in.y4m", "-", "--roi", "8,8,300,220"}, dir.path());
    ASSERT_EQ(roi.status, 0) << roi.err;
    // Each of the four numbers is rounded down by itself: 8 becomes 0, 300 becomes 18 * 16 = 288
    // and 220 becomes 13 * 16 = 208. The region's far corner thus moves from 308,228 to 288,208.
    EXPECT_EQ(tooltest::Lines(roi.err).at(0),
              "norb: dehaze rounds --roi 8,8,300,220 down to multiples of 16: it enhances 0,0,288,208");
    const ToolRun quiet = RunNorb({"dehaze", "in.y4m", "-", "--roi", "8,8,300,220", "-q"}, dir.path());
    EXPECT_EQ(quiet.err, "");
}

TEST(ToolStreams, AnExistingOutputKeepsItsPermissionBitsAndOneTheUserCannotWriteStays) {
    ScratchDir dir;
    WriteSample(dir, "in.y4m", 176, 144, 2);
    WriteFile(dir.File("out.y4m"), "an earlier output\n");
    // 0600 is narrower than what a new file usually gets, so finding it again after the run shows
    // that the bits were carried over to the file that took the old one's place.
    ASSERT_EQ(chmod(dir.File("out.y4m").c_str(), 0600), 0);
    const ToolRun run = RunNorb({"wb", "in.y4m", "out.y4m", "-q"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat st;
    ASSERT_EQ(stat(dir.File("out.y4m").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadClip(ReadFile(dir.File("out.y4m"))).frames.size(), 2u);

    // Files the user may not write, though their folder is writable: the
    // rename would replace them. As root, the run is made as nobody.
    std::string as_user;
    // Permission bits don't stop root, so a run as root would overwrite the 0444 files and prove
    // nothing. The folder is opened to all users so that the file's own mode is the one thing
    // standing in the way of the other user.
    if (geteuid() == 0) {
        if (!tooltest::OnPath("setpriv")) GTEST_SKIP() << "setpriv (util-linux) is needed to run as another user";
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    WriteFile(dir.File("ro.y4m"), "read-only output\n");
    WriteFile(dir.File("ro.png"), "read-only preview\n");
    ASSERT_EQ(chmod(dir.File("ro.y4m").c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.File("ro.png").c_str(), 0444), 0);
    const std::vector<std::string> before = dir.Entries();
    struct Case {
        const char *args;
        const char *message;
    } cases[] = {
        {"in.y4m ro.y4m", "norb: cannot write output ro.y4m: Permission denied"},
        {"in.y4m new.y4m --preview ro.png", "norb: cannot write preview ro.png: Permission denied"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // as_user is empty for an ordinary user, and the command then runs as it stands.
        const ToolRun refused = tooltest::RunShell(as_user + "\"$NORB_TOOL\" wb -q " + c.args, dir.path());
        EXPECT_NE(refused.status, 0);
        EXPECT_EQ(refused.err.rfind(c.message, 0), 0u) << refused.err;
        // Both files are read after each row, so a row that names one of them also shows that the
        // other wasn't touched.
        EXPECT_EQ(ReadFile(dir.File("ro.y4m")), "read-only output\n");
        EXPECT_EQ(ReadFile(dir.File("ro.png")), "read-only preview\n");
        EXPECT_EQ(dir.Entries(), before);
    }
}

TEST(ToolStreams, LongOutputNamesWork) {
    ScratchDir dir;
    WriteSample(dir, "in.y4m", 176, 144, 2);
    // The longest name a folder holds (NAME_MAX, 255 bytes), and a path of
    // nearly PATH_MAX (4091 bytes): fifteen folders of 255 bytes, one of 10,
    // then a name of 240.
    const std::string longest = std::string(251, 'n') + ".y4m";
    std::string deep;
    // Each folder name is 255 copies of one letter, a to o. With their slashes they take 15 * 256
    // = 3840 bytes; the 11 of the last folder and the 240 of the name bring the path to 4091. A
    // temporary name made by adding to the output's name would fit in neither case.
    for (int i = 0; i < 15; ++i) deep += std::string(255, static_cast<char>('a' + i)) + "/";
    deep += "0123456789/";
    const std::string deep_name = std::string(236, 'd') + ".y4m";
    ASSERT_EQ(tooltest::RunShell("mkdir -p " + deep, dir.path()).status, 0);
    for (const std::string &path : {longest, deep + deep_name}) {
        SCOPED_TRACE(path.size());
        const ToolRun run = RunNorb({"wb", "in.y4m", path, "-q"}, dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        // Read back through the shell: the absolute path is too long for a
        // plain open.
        const ToolRun listed = tooltest::RunShell("cd " + deep + " && ls -A", dir.path());
        // The listing means something only after the second round; in the first, the deep folder
        // is still empty.
        if (path != longest) {
            EXPECT_EQ(listed.out, deep_name + "\n") << "the file alone, no temporary one left";
        }
    }
    EXPECT_EQ(ReadClip(ReadFile(dir.File(longest))).frames.size(), 2u);
    // Shows that the run with the 255-byte name left no temporary file next to its output. The
    // long name of the letter a is the first folder of the deep path.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{std::string(255, 'a'), "in.y4m", longest}));
    ASSERT_EQ(tooltest::RunShell("rm -rf " + std::string(255, 'a'), dir.path()).status, 0);
}

TEST(ToolLibraryLog, ARefusalKeepsTheTemporaryLogAndNamesIt) {
    const char *previous = std::getenv("NORB_LOG_FILE");
    // Copied into a string, since the pointer getenv returned may not survive a later change of
    // that variable. The old value is put back below, so that other tests in this process find
    // their log setting as it was.
    const std::string saved = previous != nullptr ? previous : "";
    std::string path;
    std::string message;
    {
        // Lives in an inner block so that it is destroyed before the checks. The question is
        // whether the log file outlasts the object, which can't be asked while the object exists.
        norbhost::LibraryLog log;
        std::string error;
        ASSERT_TRUE(log.Setup("", &error)) << error;
        InstanceHandle *hd = nullptr;
        const InstanceConfig config = {};  // no planes: refused
        const uint32_t code = NORB_Init(&hd, &config);
        ASSERT_NE(code, XERROR_NONE);
        message = norbhost::DescribeRefusalAndKeepLog("cannot open a library instance", code, log);
        // Must be read after the refusal has been described and before the block ends. The path is
        // needed outside, where the log object is gone.
        path = log.path();  // the temporary log has a name once kept
    }
    // An unset variable and an empty one aren't the same thing, so a variable that wasn't there is
    // removed again rather than set to an empty value.
    if (previous != nullptr) {
        setenv("NORB_LOG_FILE", saved.c_str(), 1);
    } else {
        unsetenv("NORB_LOG_FILE");
    }
    EXPECT_NE(message.find(" (the library's log: " + path + ")"), std::string::npos) << message;
    EXPECT_TRUE(tooltest::FileExists(path)) << "the log went with the temporary files";
    EXPECT_NE(ReadFile(path).find(" level 1]:"), std::string::npos) << "the refusal's check line";
    unlink(path.c_str());
}

TEST(ToolStreams, ProgressIsASummaryOffATerminalAndNothingWhenQuiet) {
    ScratchDir dir;
    WriteSample(dir, "in.y4m", 176, 144, 4);
    const ToolRun run = RunNorb({"denoise", "in.y4m", "out.y4m"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // A carriage return is how a progress line is redrawn on a terminal. Standard error is
    // captured here, where such redraws would only fill the log.
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
    const std::vector<std::string> lines = tooltest::Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    // Four frames in and four reported, although denoise hands its frames back late: the summary
    // counts the user's frames and not the additional calls at the end.
    EXPECT_EQ(lines[0].rfind("norb denoise: 4 frames in ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" fps)"), std::string::npos);

    const ToolRun quiet = RunNorb({"denoise", "in.y4m", "out.y4m", "--quiet"}, dir.path());
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
}

TEST(ToolStreams, SummaryOfTheFunctionsForDarkFootageGivesTheMeanLuma) {
    // Low light and HDR brighten dark footage: their summary gives the mean
    // luma before and after, and says so when the input is not dark and they
    // changed it anyway. The other functions' summary has no luma.
    struct Case {
        std::vector<std::string> args;
        const char *clip;
        const char *luma;  // the summary's luma note, or null for none
        bool warned;
    };
    // Where both numbers are spelled out, 188.1 -> 188.1, the function must have left the clip
    // alone. Where the text stops after the arrow, the result is left open. The warning needs both
    // a bright input, at or above 100, and a change: the dark clip at 44.5 gives none, nor does a
    // bright clip that was left as it was.
    const Case cases[] = {
        // A well-exposed photograph: the own mode leaves it, the documented one lifts it.
        {{"lowlight"}, "building-320x240.y4m", ", mean luma 188.1 -> 188.1", false},
        {{"lowlight", "--documented"}, "building-320x240.y4m", ", mean luma 188.1 -> ", true},
        {{"lowlight"}, "tree-dark-176x144-6f.y4m", ", mean luma 44.5 -> ", false},
        {{"hdr", "--style", "always"}, "building-320x240.y4m", ", mean luma 188.1 -> ", true},
        {{"hdr", "--style", "dark"}, "building-320x240.y4m", ", mean luma 188.1 -> 188.1", false},  // left alone
        {{"dehaze"}, "building-320x240.y4m", nullptr, false},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        std::vector<std::string> args = c.args;
        args.push_back(norbtest::DataPath(c.clip));
        args.push_back("out.y4m");
        const ToolRun run = RunNorb(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines = tooltest::Lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_NE(lines[0].find(" fps)"), std::string::npos) << lines[0];
        // A null luma means that the note must be missing, not that it goes unchecked.
        if (c.luma == nullptr)
            EXPECT_EQ(lines[0].find("mean luma"), std::string::npos) << lines[0];
        else
            EXPECT_NE(lines[0].find(c.luma), std::string::npos) << lines[0];
        const std::string warning = "; the input is not dark: " + c.args[0] +
                                    " is for dark footage (mean luma below 100)";
        // Compares presence with expectation in both directions, so a warning that appears without
        // cause fails just as a missing one does.
        EXPECT_EQ(lines[0].find(warning) != std::string::npos, c.warned) << lines[0];
    }
}

TEST(ToolStreams, FifosAreWrittenInPlaceAndLinksStayLinks) {
    // Only regular files go through a temporary file and a rename; anything
    // else (a FIFO here, a device such as /dev/null alike) is never replaced.
    ScratchDir dir;
    WriteSample(dir, "in.y4m", 176, 144, 2);
    // The reader has to be started in the background first, because opening the FIFO for writing
    // waits for it. wait lets cat finish the copy before it is read, and test -p shows that the
    // FIFO wasn't replaced by a regular file.
    const ToolRun fifo = tooltest::RunShell(
        "mkfifo fifo.y4m && { cat fifo.y4m > copy.y4m & } && \"$NORB_TOOL\" wb -q in.y4m fifo.y4m --preview p.png "
        "&& wait && test -p fifo.y4m",
        dir.path());
    ASSERT_EQ(fifo.status, 0) << fifo.err;
    EXPECT_EQ(ReadClip(ReadFile(dir.File("copy.y4m"))).frames.size(), 2u);

    // The links point at files that don't exist yet, so the tool has to follow them to create its
    // output there. The two test -L commands fail the run if a link was replaced.
    const ToolRun link = tooltest::RunShell(
        "mkdir real && ln -s real/out.y4m link.y4m && ln -s real/p.png link.png && "
        "\"$NORB_TOOL\" wb -q in.y4m link.y4m --preview link.png && test -L link.y4m && test -L link.png",
        dir.path());
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(ReadClip(ReadFile(dir.File("real/out.y4m"))).frames.size(), 2u);
    // Just the two finished files: a temporary file made next to the link's target must be gone as
    // well.
    EXPECT_EQ(tooltest::DirEntries(dir.File("real")), (std::vector<std::string>{"out.y4m", "p.png"}));
}

// Written through a link only as cp and install would: never through a
// loop (the link would be replaced by a file), and never through a link
// another user planted in a shared (sticky or world-writable) folder, which
// would let them choose the file a run replaces. As root the planted link is
// owned by nobody; otherwise only the loop is tried.
TEST(ToolStreams, LinksThatCouldReplaceAnotherFileAreRefused) {
    ScratchDir dir;
    WriteSample(dir, "in.y4m", 176, 144, 2);
    ASSERT_EQ(tooltest::RunShell(
                  "ln -s loopb.y4m loopa.y4m && ln -s loopa.y4m loopb.y4m && mkdir shared && chmod 1777 shared && "
                  "echo mine > shared/victim && ln -s victim shared/out.y4m && "
                  "ln -s victim shared/p.png && ln -s victim shared/own.y4m",
                  dir.path())
                  .status,
              0);
    const bool root = geteuid() == 0;
    if (root) {
        // lchown changes the owner of the link itself; chown would follow it and change the victim
        // file instead. own.y4m keeps its owner and serves as the counterpart that must still
        // work.
        ASSERT_EQ(lchown(dir.File("shared/out.y4m").c_str(), 65534, 65534), 0);
        ASSERT_EQ(lchown(dir.File("shared/p.png").c_str(), 65534, 65534), 0);
    }
    const std::string planted =
        ": it is a link another user owns in a shared (sticky or world-writable) folder; "
        "norb does not write through it (remove the link, or name the file it points to)";
    struct Case {
        std::vector<std::string> args;
        std::string message;
        // Such rows need a link owned by someone else, which only root can set up. Without root
        // those links belong to the user who runs the test, and writing through them is allowed.
        bool root_only;
    } cases[] = {
        {{"wb", "in.y4m", "loopa.y4m"},
         "norb: cannot write output loopa.y4m: Too many levels of symbolic links (the link leads round in a loop: "
         "remove it or name a file)\n",
         false},
        {{"wb", "in.y4m", "shared/out.y4m"}, "norb: cannot write output shared/out.y4m" + planted + "\n", true},
        {{"wb", "in.y4m", "o.y4m", "--preview", "shared/p.png"},
         "norb: cannot write preview shared/p.png" + planted + "\n",
         true},
    };
    const std::vector<std::string> before = dir.Entries();
    for (const Case &c : cases) {
        if (c.root_only && !root) continue;
        SCOPED_TRACE(c.args[2] + " " + c.args.back());
        const ToolRun run = RunNorb(c.args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_TRUE(ReadFile(dir.File("shared/victim")) == "mine\n") << "the link's target was replaced";
        EXPECT_EQ(dir.Entries(), before);
        EXPECT_EQ(tooltest::DirEntries(dir.File("shared")),
                  (std::vector<std::string>{"out.y4m", "own.y4m", "p.png", "victim"}));
        // lstat looks at the link and not at what it leads to; stat would fail on a loop.
        struct stat st;
        EXPECT_TRUE(lstat(dir.File("loopb.y4m").c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << "loopb.y4m was replaced";
    }
    // The user's own link in the shared folder is followed as before.
    const ToolRun own = RunNorb({"wb", "in.y4m", "shared/own.y4m", "-q"}, dir.path());
    ASSERT_EQ(own.status, 0) << own.err;
    // The victim now holds the clip, so the link was followed. This has to stay after the loop,
    // whose rows expect the old text in that file.
    EXPECT_EQ(ReadClip(ReadFile(dir.File("shared/victim"))).frames.size(), 2u);
}

// Every name the tool echoes is escaped: a line feed or an escape sequence
// in a file name neither breaks the one-line message nor reaches the
// terminal; UTF-8 names stay readable.
TEST(ToolStreams, EchoedNamesAreEscaped) {
    ScratchDir dir;
    // The literal is split after \x9B because a hex escape takes in as many hex digits as follow,
    // and the 2 of "2J" would become part of it. C2 9B is the UTF-8 form of a control character
    // that starts terminal sequences, so valid UTF-8 alone isn't enough to be shown unescaped.
    const std::string odd =
        "a\nb\x1b]0;title\x07\xC2\x9B"
        "2J.y4m";
    WriteSample(dir, odd, 176, 144, 2);
    WriteSample(dir, "caf\xC3\xA9.y4m", 176, 144, 2);
    // Three of the rows hold control bytes that must come out as \x and two digits. The row with
    // the accented letter is the counterpart: C3 A9 is printable and must pass through unchanged.
    // The last row puts the odd bytes into an option name, and its in.y4m needn't exist because
    // the option is refused first.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"wb", odd, odd},
         "norb: invalid option: OUTPUT a\\x0Ab\\x1B]0;title\\x07\\xC2\\x9B2J.y4m is the same file as INPUT "
         "a\\x0Ab\\x1B]0;title\\x07\\xC2\\x9B2J.y4m: norb never writes over its input; name another file\n"},
        {{"wb", "missing\n\x1b[2J.y4m", "out.y4m"},
         "norb: cannot open input missing\\x0A\\x1B[2J.y4m: No such file or directory\n"},
        {{"wb", "caf\xC3\xA9.y4m", "caf\xC3\xA9.y4m"},
         "norb: invalid option: OUTPUT caf\xC3\xA9.y4m is the same file as INPUT caf\xC3\xA9.y4m: norb never writes "
         "over its "
         "input; name another file\n"},
        {{"wb", "in.y4m", "out.y4m", "--\x1b[2J"},
         "norb: invalid option: --\\x1B[2J is not an option of wb (see norb wb --help)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const ToolRun run = RunNorb(c.args, dir.path());
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(run.err, c.message);
    }
}

// "--" ends the options: file names that start with "-" follow it.
TEST(ToolStreams, DoubleDashEndsTheOptions) {
    ScratchDir dir;
    const ToolRun sample = RunNorb({"sample", "-q", "--", "--clip.y4m"}, dir.path());
    ASSERT_EQ(sample.status, 0) << sample.err;
    // The first -q is the option for a quiet run; -q.y4m after the "--" is the output's name.
    const ToolRun run = RunNorb({"wb", "-q", "--", "--clip.y4m", "-q.y4m"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"--clip.y4m", "-q.y4m"}));
    // Here -q follows the "--" and so counts as a third file name. White balance takes two, which
    // makes it a usage error with status 2.
    const ToolRun options_after = RunNorb({"wb", "--", "--clip.y4m", "out.y4m", "-q"}, dir.path());
    EXPECT_EQ(options_after.status, 2);
    EXPECT_NE(options_after.err.find("usage: norb wb"), std::string::npos) << options_after.err;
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
    // Without --frames the sample has 30 frames.
    EXPECT_EQ(ReadClip(piped.out).frames.size(), 30u);
}

TEST(ToolStreams, HelpAndVersionGoToStandardOutput) {
    ScratchDir dir;
    const ToolRun version = RunNorb({"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "norb 1.0.3\n");
    const ToolRun help = RunNorb({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    // The two spaces before the name and the one after it match a line of the function list, so a
    // mention of the name elsewhere in the text isn't enough.
    for (const char *name : {"dehaze", "denoise", "wb", "lowlight", "hdr", "sample"})
        EXPECT_NE(help.out.find(std::string("  ") + name + " "), std::string::npos) << name;
    const ToolRun denoise = RunNorb({"denoise", "--help"}, dir.path());
    EXPECT_EQ(denoise.status, 0);
    EXPECT_NE(denoise.out.find("--spatial"), std::string::npos);
    EXPECT_NE(denoise.out.find("--classic"), std::string::npos);
    EXPECT_NE(denoise.out.find("--documented"), std::string::npos);
    // The searched text spans a line break of the help, so rewrapping that paragraph breaks this
    // check and the next even if the words stay the same.
    EXPECT_NE(denoise.out.find("By default norb's own\nmode"), std::string::npos) << denoise.out;
    EXPECT_NE(denoise.out.find("the own mode two\ncalls"), std::string::npos) << "the delay of 2 frames";
    EXPECT_EQ(denoise.err, "");
}

}  // namespace
