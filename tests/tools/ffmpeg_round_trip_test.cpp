// Round trips through real ffmpeg: a real clip encoded to a compressed file,
// decoded by ffmpeg to y4m, piped through norb and read back by ffmpeg, which
// must take it without complaint, with the frame count and header kept.
// Skipped (with the reason) where ffmpeg is not installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/norb_test.h"
#include "tool_test_util.h"

namespace {

using tooltest::Clip;
using tooltest::ReadFile;
using tooltest::RunShell;
using tooltest::ScratchDir;
using tooltest::ToolRun;

class FfmpegRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tooltest::OnPath("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed (apt-get install ffmpeg); the round trips through it are skipped";
        // 8 frames of the real tree clip, encoded as MPEG-4 part 2.
        const ToolRun encode = RunShell("ffmpeg -nostdin -v error -stream_loop 3 -i '" +
                                            norbtest::DataPath("tree-320x240-2f.y4m") + "' -c:v mpeg4 -q:v 3 tree.mkv",
                                        dir_.path());
        ASSERT_EQ(encode.status, 0) << encode.err;
    }

    static Clip Parse(const std::string &bytes) {
        Clip clip;
        std::string error;
        EXPECT_TRUE(tooltest::ParseClip(bytes, &clip, &error)) << error;
        return clip;
    }

    // Decodes tree.mkv with the ffmpeg output options to in.y4m, pipes it
    // through norb into mid.y4m and on into ffmpeg, which writes back.y4m.
    void RoundTrip(const std::string &ffmpeg_options, const std::string &norb_args) {
        const ToolRun decode = RunShell(
            "ffmpeg -nostdin -y -v error -i tree.mkv " + ffmpeg_options + " -f yuv4mpegpipe in.y4m", dir_.path());
        ASSERT_EQ(decode.status, 0) << decode.err;
        const ToolRun run = RunShell("cat in.y4m | \"$NORB_TOOL\" " + norb_args +
                                         " -q - - | tee mid.y4m | ffmpeg -nostdin -v warning -f yuv4mpegpipe -i - "
                                         "-y -f yuv4mpegpipe back.y4m",
                                     dir_.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "") << "ffmpeg or norb complained";
        const Clip in = Parse(ReadFile(dir_.File("in.y4m")));
        const Clip mid = Parse(ReadFile(dir_.File("mid.y4m")));
        const Clip back = Parse(ReadFile(dir_.File("back.y4m")));
        ASSERT_GE(in.frames.size(), 8u);  // a new frame rate may add frames
        EXPECT_EQ(mid.header, in.header);
        EXPECT_EQ(mid.frames.size(), in.frames.size());
        EXPECT_NE(mid.frames, in.frames) << "norb changed nothing";
        EXPECT_EQ(back.frames, mid.frames) << "ffmpeg read other frames than norb wrote";
        // ffmpeg writes its own header back; size, rate, interlacing, aspect
        // and colour space must survive.
        norbtool::VideoFormat a, b;
        std::string error;
        ASSERT_TRUE(norbtool::ParseY4mHeader(in.header, &a, &error));
        ASSERT_TRUE(norbtool::ParseY4mHeader(back.header, &b, &error));
        EXPECT_EQ(b.width, a.width);
        EXPECT_EQ(b.height, a.height);
        EXPECT_EQ(b.chroma, a.chroma);
        for (const char *tag : {" F", " I", " A", " C"}) {
            const auto value = [&](const std::string &h) {
                const size_t at = h.find(tag);
                return at == std::string::npos ? std::string() : h.substr(at, h.find(' ', at + 1) - at);
            };
            EXPECT_EQ(value(back.header), value(in.header)) << tag;
        }
    }

    ScratchDir dir_;
};

TEST_F(FfmpegRoundTrip, EveryFunction) {
    // The clip is not dark and has no cast: the defaults of low light, hdr
    // and white balance would leave it alone.
    for (const char *function :
         {"dehaze", "denoise", "denoise --spatial", "wb --documented", "lowlight --documented", "hdr --style always"}) {
        SCOPED_TRACE(function);
        RoundTrip("", function);
    }
}

TEST_F(FfmpegRoundTrip, RateAspectAndInterlacingKept) {
    RoundTrip("-vf setsar=16/15 -r 30000/1001 -field_order tt", "dehaze");
    EXPECT_NE(ReadFile(dir_.File("mid.y4m")).find("F30000:1001 It A16:15"), std::string::npos);
}

TEST_F(FfmpegRoundTrip, FullRangeAndLumaOnly) {
    RoundTrip("-pix_fmt yuvj420p", "wb --documented");
    EXPECT_NE(ReadFile(dir_.File("mid.y4m")).find("XCOLORRANGE=FULL"), std::string::npos);
    RoundTrip("-pix_fmt gray", "denoise");
    EXPECT_NE(ReadFile(dir_.File("mid.y4m")).find(" Cmono"), std::string::npos);
}

TEST_F(FfmpegRoundTrip, PaddedWidthAndRawYuv) {
    // 854 x 480, a common size whose width needs --pad.
    const ToolRun raw = RunShell(
        "ffmpeg -nostdin -v error -i tree.mkv -vf scale=854:480 -pix_fmt yuv420p -f rawvideo in_854x480.yuv && "
        "\"$NORB_TOOL\" dehaze --pad -q in_854x480.yuv out_854x480.yuv && "
        "ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s 854x480 -i out_854x480.yuv -f null -",
        dir_.path());
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.err, "");
    EXPECT_EQ(ReadFile(dir_.File("out_854x480.yuv")).size(), 8u * (854 * 480 + 2 * 427 * 240));
}

}  // namespace
