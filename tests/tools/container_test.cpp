// Container input and output through FFmpeg's libraries, end to end: files
// built in the test from the real tree clip with the ffmpeg command line, run
// through norb, and compared with ffprobe (streams, metadata, timestamps,
// the copied packets) and, decoded, with the library's output on the same
// decoded frames (norb on y4m). Skipped with the reason where ffmpeg or
// ffprobe is missing or the tool was built without FFmpeg's libraries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/norb_test.h"
#include "tool_test_util.h"
#include "tools/cli/cli_options.h"

namespace {

using tooltest::Clip;
using tooltest::ReadFile;
using tooltest::RunShell;
using tooltest::ScratchDir;
using tooltest::ToolRun;

class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tooltest::OnPath("ffmpeg") || !tooltest::OnPath("ffprobe"))
            GTEST_SKIP()
                << "ffmpeg or ffprobe is not installed (apt-get install ffmpeg); container round trips skipped";
        if (!norbtool::HasContainers())
            GTEST_SKIP() << "norb was built without FFmpeg's libraries (libavformat-dev ...); containers skipped";
        // 8 frames of the real tree clip at 15 fps, and a subtitle file.
        Sh("ffmpeg -nostdin -v error -stream_loop 3 -i '" + norbtest::DataPath("tree-320x240-2f.y4m") +
           "' -f yuv4mpegpipe clip.y4m");
        tooltest::WriteFile(dir_.File("sub.srt"),
                            "1\n00:00:00,000 --> 00:00:00,250\nTree\n\n2\n00:00:00,250 --> 00:00:00,500\nWindow\n");
        tooltest::WriteFile(dir_.File("meta.txt"),
                            ";FFMETADATA1\ntitle=Tree clip\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=250\ntitle=One\n"
                            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=250\nEND=530\ntitle=Two\n");
    }

    ToolRun Sh(const std::string &command) {
        ToolRun run = RunShell(command, dir_.path());
        EXPECT_EQ(run.status, 0) << command << "\n" << run.err;
        return run;
    }

    // ffprobe's answer for a file: "key=value" lines.
    std::string Probe(const std::string &file, const std::string &what) {
        return Sh("ffprobe -v error " + what + " -of flat '" + file + "'").out;
    }

    // Everything ffprobe says about the streams, metadata and chapters that
    // the output must keep (the video's codec aside).
    std::string Description(const std::string &file) {
        std::string text = Probe(file,
                                 "-show_entries stream=index,codec_type,sample_aspect_ratio,field_order,r_frame_rate,"
                                 "color_range,color_space,color_primaries,color_transfer,width,height:"
                                 "stream_disposition=default,attached_pic:stream_tags=language,title:"
                                 "stream_side_data=rotation:format_tags=title:chapter=start_time,end_time:"
                                 "chapter_tags=title");
        // "und" is no language: some containers say it of every stream, others of none.
        // A frame rate is compared in frames a second (Matroska's millisecond
        // clock cannot hold 1000000/66667, and tells 15/1).
        std::string kept;
        for (const std::string &line : tooltest::Lines(text)) {
            if (line.find("tags.language=\"und\"") != std::string::npos) continue;
            const size_t rate = line.find("r_frame_rate=\"");
            int num = 0, den = 0;
            if (rate != std::string::npos && std::sscanf(line.c_str() + rate + 14, "%d/%d", &num, &den) == 2 &&
                den > 0) {
                char fps[32];
                std::snprintf(fps, sizeof(fps), "%.2f", static_cast<double>(num) / den);
                kept += line.substr(0, rate) + "fps=" + fps + "\n";
                continue;
            }
            kept += line + "\n";
        }
        return kept;
    }

    // The times of the video frames, or of the packets of one stream, in seconds.
    std::vector<double> Times(const std::string &file, const std::string &stream = "v:0") {
        const bool video = stream == "v:0";
        const std::string key = video ? "best_effort_timestamp_time" : "pts_time";
        const std::string text = Probe(file, "-select_streams " + stream +
                                                 (video ? " -show_frames -show_entries frame="
                                                        : " -show_packets "
                                                          "-show_entries packet=") +
                                                 key);
        std::vector<double> times;
        for (const std::string &line : tooltest::Lines(text)) {
            const size_t at = line.find("." + key + "=\"");
            if (at != std::string::npos) times.push_back(std::atof(line.c_str() + at + key.size() + 3));
        }
        return times;
    }
    // The contents of each packet of a stream.
    std::vector<std::string> PacketData(const std::string &file, int stream) {
        std::vector<std::string> hashes;
        for (const std::string &line : tooltest::Lines(Probe(file, "-select_streams " + std::to_string(stream) +
                                                                       " -show_packets -show_data_hash MD5 "
                                                                       "-show_entries packet=data_hash")))
            if (line.find(".data_hash=") != std::string::npos) hashes.push_back(line.substr(line.find('=')));
        return hashes;
    }

    // The video of a file decoded by ffmpeg to y4m frames.
    Clip Decoded(const std::string &file, const std::string &y4m) {
        Sh("ffmpeg -nostdin -v error -y -i '" + file + "' -map 0:v:0 -f yuv4mpegpipe -pix_fmt yuv420p " + y4m);
        Clip clip;
        std::string error;
        EXPECT_TRUE(tooltest::ParseClip(ReadFile(dir_.File(y4m)), &clip, &error)) << error;
        return clip;
    }

    ScratchDir dir_;
};

// Luma PSNR of the worst frame.
double WorstPsnr(const Clip &a, const Clip &b, size_t luma_bytes) {
    double worst = 1e9;
    for (size_t f = 0; f < a.frames.size() && f < b.frames.size(); ++f) {
        double sum = 0;
        for (size_t i = 0; i < luma_bytes; ++i) {
            const double d = static_cast<double>(a.frames[f][i]) - b.frames[f][i];
            sum += d * d;
        }
        const double mse = sum / static_cast<double>(luma_bytes);
        worst = std::min(worst, mse == 0 ? 1e9 : 10 * std::log10(255.0 * 255.0 / mse));
    }
    return worst;
}

struct RoundTripCase {
    const char *name;
    const char *make;  // ffmpeg options after "-i clip.y4m", ending in the input's name
    const char *input;
    const char *output;
    const char *run;    // norb's function and options
    const char *codec;  // of the output's video
    const char *note;   // expected on standard error ("" for nothing)
    double min_psnr;    // against the library on the decoded input; 0: bit-exact
    // The output's clock starts where the input's does. Otherwise Matroska
    // shifts every stream by the audio's lead-in (AAC priming, the Opus
    // pre-skip): timestamps are then compared from each stream's first.
    bool same_clock;
};

// a - a[0] == b - b[0], and a == b when same_clock, to a millisecond.
void ExpectSameTimes(const std::vector<double> &a, const std::vector<double> &b, bool same_clock) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(a[i] - a[0], b[i] - b[0], 1e-3) << "at " << i;
        if (same_clock) {
            EXPECT_NEAR(a[i], b[i], 1e-3) << "at " << i;
        }
    }
}

const RoundTripCase kRoundTrips[] = {
    {"Mp4H264Aac",
     "-f lavfi -i sine=frequency=440:duration=0.53 -c:v libx264 -c:a aac -metadata title=Tree "
     "-metadata:s:a:0 language=eng in.mp4",
     "in.mp4", "out.mp4", "denoise", "h264", "", 30, true},
    {"MkvTwoAudioTracksSubtitleChapters",
     "-f lavfi -i sine=frequency=440:duration=0.53 -f lavfi -i sine=frequency=660:duration=0.53 -i sub.srt "
     "-i meta.txt -map 0:v -map 1:a -map 2:a -map 3:s -map_metadata 4 -c:v libx264 -c:a aac -c:s srt "
     "-metadata:s:a:0 language=eng -metadata:s:a:1 language=fra -metadata:s:s:0 language=ger "
     "-vf setsar=16/15 -field_order tt -color_range tv -colorspace bt709 -color_primaries bt709 "
     "-color_trc bt709 in.mkv",
     "in.mkv", "out.mkv", "dehaze --documented", "h264", "", 30, true},
    {"WebmVp9Opus", "-f lavfi -i sine=duration=0.53 -c:v libvpx-vp9 -deadline realtime -c:a libopus in.webm", "in.webm",
     "out.webm", "wb --documented", "vp9", "", 30, false},
    {"TenBitInput", "-pix_fmt yuv420p10le -c:v libx264 in.mkv", "in.mkv", "out.mkv", "lowlight --documented", "h264",
     "norb: out.mkv is written as yuv420p10le, the input's bit depth (the enhancement is 8-bit)\n"
     "norb: input is yuv420p10le: processed as 8-bit 4:2:0\n",
     30, true},
    {"VariableFrameRate", "-vf 'setpts=(N+floor(N*N/5))/(15*TB)' -fps_mode vfr -c:v libx264 in.mkv", "in.mkv",
     "out.mkv", "denoise", "h264", "", 30, true},
    {"RotatedMp4WithCover",
     "-c:v libx264 plain.mp4 && ffmpeg -nostdin -v error -i clip.y4m -frames:v 1 cover.png && "
     "ffmpeg -nostdin -v error -i plain.mp4 -i cover.png -map 0 -map 1 -c copy -disposition:v:1 attached_pic "
     "-metadata:s:v:0 rotate=90 in.mp4",
     "in.mp4", "out.mp4", "hdr --style always", "h264", "", 30, true},  // the clip is not dark
    {"LosslessFfv1", "-f lavfi -i sine=duration=0.53 -c:v libx264 -c:a aac in.mp4", "in.mp4", "out.mkv",
     "denoise --lossless", "ffv1", "", 0, false},
};

// Test names in ctest's list, instead of the bytes of the case.
void PrintTo(const RoundTripCase &c, std::ostream *out) { *out << c.name; }

class ContainerRoundTrip : public ContainerTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(ContainerRoundTrip, KeepsStreamsTimestampsMetadataAndPackets) {
    const RoundTripCase &c = GetParam();
    Sh(std::string("ffmpeg -nostdin -v error -i clip.y4m ") + c.make);
    // Without -q, for the notes; the summary line aside.
    const ToolRun norb = Sh(std::string("\"$NORB_TOOL\" ") + c.run + " " + c.input + " " + c.output +
                            " 2>&1 | grep -v ' frames in '; true");
    EXPECT_EQ(norb.out, c.note);

    EXPECT_EQ(Description(c.output), Description(c.input));
    ExpectSameTimes(Times(c.output), Times(c.input), c.same_clock);
    EXPECT_NE(Probe(c.output, "-select_streams v:0 -show_entries stream=codec_name").find(c.codec), std::string::npos);
    const int streams = static_cast<int>(tooltest::Lines(Probe(c.input, "-show_entries stream=index")).size());
    for (int s = 1; s < streams; ++s) {
        SCOPED_TRACE("stream " + std::to_string(s));
        EXPECT_EQ(PacketData(c.output, s), PacketData(c.input, s));
        ExpectSameTimes(Times(c.output, std::to_string(s)), Times(c.input, std::to_string(s)), c.same_clock);
    }

    // The video against the library on the same decoded frames.
    const Clip decoded = Decoded(c.input, "decoded.y4m");
    std::string run_args = c.run;
    run_args = run_args.substr(0, run_args.find(" --lossless"));
    Sh("\"$NORB_TOOL\" " + run_args + " -q decoded.y4m library.y4m");
    Clip library;
    std::string error;
    ASSERT_TRUE(tooltest::ParseClip(ReadFile(dir_.File("library.y4m")), &library, &error)) << error;
    const Clip out = Decoded(c.output, "out.y4m");
    ASSERT_EQ(out.frames.size(), decoded.frames.size());
    ASSERT_EQ(library.frames.size(), decoded.frames.size());
    EXPECT_NE(library.frames, decoded.frames) << "norb changed nothing";
    if (c.min_psnr == 0)
        EXPECT_TRUE(out.frames == library.frames) << "lossless output differs from the library's frames";
    else
        EXPECT_GE(WorstPsnr(out, library, 320 * 240), c.min_psnr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContainerRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTripCase> &info) { return info.param.name; });

// Frame ranges: the container's cut is frame-accurate (keyframes every 4
// frames, so the start lies between two) and the same frames as the range
// counted in frames on y4m; audio is cut to the same times.
struct RangeCase {
    const char *name;
    const char *range;
    size_t first;  // frames of the clip the range holds
    size_t count;
    double end;  // the end a duration sets (the audio stops there), in seconds of the input
};

const RangeCase kRanges[] = {
    {"StartAndFrames", "--start 0.2 --frames 3", 3, 3, 1e9},
    {"StartOnKeyframeAndDuration", "--start 0:00.26 --duration 0.2", 4, 3, 0.46},
    {"StartAfterKeyframe", "--start 0.3", 5, 3, 1e9},
    {"DurationFromTheStart", "--duration 0.3", 0, 5, 0.3},
};

// Test names in ctest's list, instead of the bytes of the case.
void PrintTo(const RangeCase &c, std::ostream *out) { *out << c.name; }

class ContainerRange : public ContainerTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ContainerRange, CutsVideoAndAudioAlike) {
    const RangeCase &c = GetParam();
    Sh("ffmpeg -nostdin -v error -i clip.y4m -f lavfi -i sine=duration=0.53 -c:v libx264 -g 4 -bf 0 -c:a aac "
       "in.mp4");
    const std::string range = c.range;
    Sh("\"$NORB_TOOL\" dehaze -q --lossless " + range + " in.mp4 out.mkv");
    Sh("\"$NORB_TOOL\" dehaze -q " + range + " clip.y4m ranged.y4m");

    // The library on exactly those frames of the decoded input.
    const Clip decoded = Decoded("in.mp4", "decoded.y4m");
    ASSERT_GE(decoded.frames.size(), c.first + c.count);
    Clip cut;
    cut.header = decoded.header;
    cut.frames.assign(decoded.frames.begin() + static_cast<long>(c.first),
                      decoded.frames.begin() + static_cast<long>(c.first + c.count));
    tooltest::WriteFile(dir_.File("cut.y4m"), tooltest::ClipBytes(cut));
    Sh("\"$NORB_TOOL\" dehaze -q cut.y4m library.y4m");
    Clip library, ranged;
    std::string error;
    ASSERT_TRUE(tooltest::ParseClip(ReadFile(dir_.File("library.y4m")), &library, &error)) << error;
    ASSERT_TRUE(tooltest::ParseClip(ReadFile(dir_.File("ranged.y4m")), &ranged, &error)) << error;
    const Clip out = Decoded("out.mkv", "out.y4m");
    EXPECT_TRUE(out.frames == library.frames) << out.frames.size() << " frames";
    EXPECT_EQ(ranged.frames.size(), c.count);

    // The audio holds the packets of the input from the first frame's time
    // (from the start of the input without --start) to the end of the range,
    // the first frame's time becoming the start of the output.
    const std::vector<double> in_video = Times("in.mp4");
    const std::vector<double> out_video = Times("out.mkv");
    ASSERT_EQ(out_video.size(), c.count);
    const double from = in_video[c.first];
    const double to = std::min(c.end, c.first + c.count < in_video.size() ? in_video[c.first + c.count] : 1e9);
    const bool has_start = range.find("--start") != std::string::npos;
    if (has_start) {
        EXPECT_NEAR(out_video[0], 0, 1e-3);
    }
    std::vector<double> expected;
    for (double t : Times("in.mp4", "a"))
        if ((!has_start || t >= from - 1e-4) && t < to - 1e-4) expected.push_back(t - (has_start ? from : 0));
    const std::vector<double> audio = Times("out.mkv", "a");
    ASSERT_EQ(audio.size(), expected.size());
    for (size_t i = 0; i < audio.size(); ++i)
        EXPECT_NEAR(audio[i] - audio[0], expected[i] - expected[0], 1e-3) << "at " << i;
    if (has_start) {
        EXPECT_NEAR(audio[0], expected[0], 1e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ContainerRange, ::testing::ValuesIn(kRanges),
                         [](const ::testing::TestParamInfo<RangeCase> &info) { return info.param.name; });

// A start or a duration on a clip of several seconds with audio: the
// decoder's frame threads read ahead, so audio from before the start is
// still held when later packets arrive; every stream's packets must still
// reach the muxer in their order.
TEST_F(ContainerTest, RangesOnALongerClipWithAudioKeepEachStreamInOrder) {
    Sh("ffmpeg -nostdin -v error -stream_loop 9 -i clip.y4m -f lavfi -i sine=duration=5.4 -shortest -c:v libx264 "
       "-g 15 -c:a aac long.mp4");
    const std::vector<double> in_video = Times("long.mp4");
    ASSERT_GE(in_video.size(), 75u);
    for (const char *range : {"--start 2", "--start 2.5 --duration 1.5", "--duration 3"}) {
        SCOPED_TRACE(range);
        const ToolRun run = RunShell(std::string("\"$NORB_TOOL\" wb -q ") + range + " long.mp4 out.mkv", dir_.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<double> audio = Times("out.mkv", "a");
        ASSERT_FALSE(audio.empty());
        EXPECT_TRUE(std::is_sorted(audio.begin(), audio.end()));
        const std::vector<double> video = Times("out.mkv");
        const bool start = std::string(range).find("--start") != std::string::npos;
        if (start) {
            EXPECT_NEAR(video.front(), 0, 1e-3);
        }
        const double span = video.back() - video.front();
        EXPECT_GT(span, std::string(range).find("1.5") != std::string::npos ? 1.3 : 2.7);
        EXPECT_LT(audio.back() - audio.front(), span + 0.2);
    }
}

// Containers whose default encoders take only some time bases (MPEG-1 and
// MPEG-2 video code the frame rate itself, MPEG-4 part 2 holds 16 bits):
// written from a 1/90000 transport stream and from y4m alike, at 25 fps
// (which MXF takes), every frame at its time. MPEG program streams (.mpg,
// .vob) leave the last frames without a timestamp: there they are counted.
TEST_F(ContainerTest, EveryContainersDefaultEncoderGetsATimeBaseItTakes) {
    Sh("ffmpeg -nostdin -v error -i clip.y4m -vf setpts=N/25/TB -r 25 -f yuv4mpegpipe clip25.y4m && "
       "ffmpeg -nostdin -v error -i clip25.y4m -c:v libx264 in.ts");
    for (const char *input : {"in.ts", "clip25.y4m"}) {
        for (const char *ext : {"ts", "m2ts", "mts", "mpg", "vob", "mxf", "avi"}) {
            const std::string output = std::string("out.") + ext;
            SCOPED_TRACE(std::string(input) + " to " + output);
            const ToolRun run = RunShell(std::string("\"$NORB_TOOL\" wb -q ") + input + " " + output, dir_.path());
            ASSERT_EQ(run.status, 0) << run.err;
            if (std::string(ext) == "mpg" || std::string(ext) == "vob")
                EXPECT_EQ(Times(output).size(), 8u);
            else
                ExpectSameTimes(Times(output), Times(input), false);
        }
    }
}

// The colour description (range, primaries, transfer, matrix) goes on to
// every output that can carry it, from 8-bit H.264 and 10-bit HEVC alike; y4m
// carries the range (XCOLORRANGE), which a container made from it keeps.
TEST_F(ContainerTest, ColourFactsGoOnToEveryOutputThatCanCarryThem) {
    const std::string colour = " -color_range tv -colorspace bt709 -color_primaries bt709 -color_trc bt709 ";
    Sh("ffmpeg -nostdin -v error -i clip.y4m -c:v libx264" + colour +
       "in8.mkv && ffmpeg -nostdin -v error -i "
       "clip.y4m -pix_fmt yuv420p10le -c:v libx265 -x265-params log-level=error" +
       colour + "in10.mp4");
    const std::string facts =
        "-select_streams v:0 -show_entries stream=color_range,color_space,color_primaries,"
        "color_transfer";
    for (const char *input : {"in8.mkv", "in10.mp4"}) {
        for (const char *output : {"out.mkv", "out.mp4", "out.mov"}) {
            SCOPED_TRACE(std::string(input) + " to " + output);
            Sh(std::string("\"$NORB_TOOL\" wb -q ") + input + " " + output + " 2>/dev/null");
            EXPECT_EQ(Probe(output, facts), Probe("in8.mkv", facts));
        }
        SCOPED_TRACE(std::string(input) + " to y4m and back");
        Sh(std::string("\"$NORB_TOOL\" wb -q ") + input +
           " out.y4m 2>/dev/null && \"$NORB_TOOL\" wb -q out.y4m back.mkv");
        const std::string header = ReadFile(dir_.File("out.y4m")).substr(0, 100);
        EXPECT_NE(header.substr(0, header.find('\n')).find(" XCOLORRANGE=LIMITED"), std::string::npos) << header;
        EXPECT_NE(Probe("back.mkv", facts).find("color_range=\"tv\""), std::string::npos);
    }
}

// Deeper input is written at its own bit depth where the output codec holds
// it; 8-bit input and a codec without the depth stay 8-bit.
TEST_F(ContainerTest, TenBitInputIsWrittenAtTenBitsWhereTheCodecHoldsIt) {
    Sh("ffmpeg -nostdin -v error -i clip.y4m -pix_fmt yuv420p10le -c:v libx264 in10.mkv && "
       "ffmpeg -nostdin -v error -i clip.y4m -c:v libx264 in8.mkv");
    const struct {
        const char *run;
        const char *pixel;
    } cases[] = {
        {"in10.mkv out.mkv", "yuv420p10le"},
        {"in10.mkv out.webm", "yuv420p10le"},
        {"--codec libx265 in10.mkv out.mp4", "yuv420p10le"},
        {"in10.mkv out.avi", "yuv420p"},
        {"in8.mkv out.mkv", "yuv420p"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.run);
        const std::string output = std::string(c.run).substr(std::string(c.run).rfind(' ') + 1);
        Sh(std::string("\"$NORB_TOOL\" wb -q ") + c.run + " 2>/dev/null");
        EXPECT_EQ(Probe(output, "-select_streams v:0 -show_entries stream=pix_fmt"),
                  "streams.stream.0.pix_fmt=\"" + std::string(c.pixel) + "\"\n");
    }
}

// Without --crf each encoder works at the level its own documentation calls
// visually lossless (crf 18 for libx264 and libx265, 24 for VP9), so that a
// run loses no visible quality; --crf still sets it. libx264 and libx265
// write their settings into the stream; VP9's are told by its frames.
TEST_F(ContainerTest, EachEncoderDefaultsToItsVisuallyLosslessLevel) {
    const struct {
        const char *args;
        const char *output;
        const char *setting;
    } written[] = {
        {"", "out.mp4", "crf=18.0"},
        {"--crf 23", "out.mp4", "crf=23.0"},
        {"--codec libx265", "out.mkv", "crf=18.0"},
    };
    for (const auto &c : written) {
        SCOPED_TRACE(c.args);
        Sh(std::string("\"$NORB_TOOL\" wb -q ") + c.args + " clip.y4m " + c.output + " 2>/dev/null");
        EXPECT_NE(ReadFile(dir_.File(c.output)).find(c.setting), std::string::npos) << "no " << c.setting;
    }
    Sh("\"$NORB_TOOL\" wb -q clip.y4m default.webm && \"$NORB_TOOL\" wb -q --crf 24 clip.y4m crf24.webm");
    EXPECT_TRUE(Decoded("default.webm", "default.y4m").frames == Decoded("crf24.webm", "crf24.y4m").frames);
}

// Every container --help names for --lossless takes it.
TEST_F(ContainerTest, LosslessWorksForEveryContainerHelpNames) {
    const std::string help = Sh("\"$NORB_TOOL\" --help").out;
    const size_t line = help.find("--lossless ");
    ASSERT_NE(line, std::string::npos);
    const std::string text = help.substr(line, help.find('\n', line) - line);
    const size_t open = text.find('(');
    ASSERT_NE(open, std::string::npos) << text;
    std::vector<std::string> containers;
    for (size_t at = text.find('.', open); at != std::string::npos; at = text.find('.', at + 1))
        containers.push_back(text.substr(at, text.find_first_of(",)", at) - at));
    ASSERT_FALSE(containers.empty()) << text;
    for (const std::string &ext : containers) {
        SCOPED_TRACE(ext);
        const ToolRun run = RunShell("\"$NORB_TOOL\" wb -q --lossless clip.y4m out" + ext, dir_.path());
        EXPECT_EQ(run.status, 0) << run.err;
    }
}

// Damaged video (bytes flipped in its packets) is decoded as players decode
// it, the errors concealed, with one warning that says so.
TEST_F(ContainerTest, DamagedVideoIsKeptWithAWarning) {
    Sh("ffmpeg -nostdin -v error -stream_loop 4 -i clip.y4m -c:v libx264 -g 8 -bsf:v noise=amount=400 damaged.mkv");
    const ToolRun run = RunShell("\"$NORB_TOOL\" wb -q damaged.mkv out.mkv", dir_.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Times("out.mkv").size(), 40u);
    const std::vector<std::string> lines = tooltest::Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("norb: warning: damaged.mkv is damaged: its video decoder met ", 0), 0u) << lines[0];
}

// Timestamps that go backwards (two transport streams joined with cat):
// made to follow on, as a player plays them, with one warning, and every
// frame and packet kept in order.
TEST_F(ContainerTest, TimestampsThatGoBackwardsAreMadeToFollowOn) {
    Sh("ffmpeg -nostdin -v error -i clip.y4m -f lavfi -i sine=duration=0.53 -c:v libx264 -c:a aac a.ts && "
       "cat a.ts a.ts > ab.ts");
    const ToolRun run = RunShell("\"$NORB_TOOL\" wb -q ab.ts out.mkv", dir_.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.rfind("norb: warning: the timestamps of ab.ts go back at ", 0), 0u) << run.err;
    EXPECT_EQ(tooltest::Lines(run.err).size(), 1u) << run.err;
    const std::vector<double> video = Times("out.mkv");
    EXPECT_EQ(video.size(), 16u);
    EXPECT_TRUE(std::adjacent_find(video.begin(), video.end(), std::greater_equal<double>()) == video.end());
    const std::vector<double> audio = Times("out.mkv", "a");
    EXPECT_EQ(audio.size(), 2 * Times("a.ts", "a").size());
    EXPECT_TRUE(std::is_sorted(audio.begin(), audio.end()));
}

// A container cut short (a download that stopped) keeps the frames before
// the cut, with one warning naming where the input ended against the length
// its container states.
TEST_F(ContainerTest, TruncatedContainersKeepTheirFramesWithAWarning) {
    for (const char *name : {"in.mp4", "in.mkv"}) {
        SCOPED_TRACE(name);
        Sh(std::string("ffmpeg -nostdin -v error -y -stream_loop 4 -i clip.y4m -f lavfi -i sine=duration=2.6 -shortest "
                       "-c:v libx264 -g 8 -c:a aac -movflags +faststart whole-") +
           name + " && head -c $(( $(stat -c %s whole-" + name + ") * 6 / 10 )) whole-" + name + " > " + name);
        const ToolRun run = RunShell(std::string("\"$NORB_TOOL\" wb ") + name + " out.mkv", dir_.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const size_t kept = Times("out.mkv").size();
        EXPECT_GT(kept, 0u);
        EXPECT_LT(kept, 40u);
        const std::vector<std::string> lines = tooltest::Lines(run.err);
        ASSERT_EQ(lines.size(), 2u) << run.err;
        EXPECT_EQ(lines[0].rfind("norb: warning: input ended early, at ", 0), 0u) << lines[0];
        EXPECT_NE(
            lines[0].find("s its container states; kept the " + std::to_string(kept) + " complete frames before it"),
            std::string::npos)
            << lines[0];
    }
}

// What an output cannot carry is refused before any work: one line, a
// non-zero status, and the file already at OUTPUT untouched.
struct RefusalCase {
    const char *name;
    const char *make;  // input built from clip.y4m
    const char *args;  // norb's arguments
    const char *output;
    const char *message;
};

const RefusalCase kRefusals[] = {
    {"AacInWebm", "-f lavfi -i sine=duration=0.5 -c:v libx264 -c:a aac in.mp4", "dehaze in.mp4 out.webm", "out.webm",
     "norb: stream 1 (audio, aac) cannot go into a .webm file (out.webm); a .mkv file can carry it\n"},
    {"SubripInMp4", "-i sub.srt -c:v libx264 -c:s srt -metadata:s:s:0 language=eng in.mkv", "denoise in.mkv out.mp4",
     "out.mp4",
     "norb: stream 1 (subtitle, subrip, eng) cannot go into a .mp4 file (out.mp4); a .mkv file can carry it\n"},
    {"Ffv1InMp4", "-c:v libx264 in.mkv", "wb --lossless in.mkv out.mp4", "out.mp4",
     "norb: video encoded by ffv1 cannot go into a .mp4 file (out.mp4); a .mkv file can carry it\n"},
    {"AudioOnlyContainer", "-c:v libx264 in.mkv", "wb in.mkv out.wav", "out.wav",
     "norb: cannot write out.wav: a .wav file (WAV / WAVE (Waveform Audio)) cannot carry video\n"},
    {"PictureAsOutput", "-c:v libx264 in.mkv", "wb clip.y4m out.png", "out.png",
     "norb: cannot write out.png: .png names a picture, not a video (for a before/after picture give --preview "
     "FILE.png)\n"},
    {"HlsPlaylist", "-c:v libx264 in.mkv", "wb in.mkv out.m3u8", "out.m3u8",
     "norb: cannot write out.m3u8: a .m3u8 file (Apple HTTP Live Streaming) is written as several files (a playlist "
     "and its segments); norb writes one file: name OUTPUT .mp4 or .mkv (and segment that with ffmpeg)\n"},
    {"DashManifest", "-c:v libx264 in.mkv", "wb in.mkv out.mpd", "out.mpd",
     "norb: cannot write out.mpd: a .mpd file (DASH Muxer) is written as several files (a playlist and its "
     "segments); norb writes one file: name OUTPUT .mp4 or .mkv (and segment that with ffmpeg)\n"},
    {"UnknownExtension", "-c:v libx264 in.mkv", "wb in.mkv out.xyz", "out.xyz",
     "norb: cannot tell which format to write to out.xyz: FFmpeg's libraries know no .xyz format; name it .mp4, "
     ".mkv, .mov, .webm, .avi, .y4m or .yuv\n"},
    {"UnknownExtensionFromY4m", "-c:v libx264 in.mkv", "wb clip.y4m out.xyz", "out.xyz",
     "norb: cannot tell which format to write to out.xyz: FFmpeg's libraries know no .xyz format; name it .mp4, "
     ".mkv, .mov, .webm, .avi, .y4m or .yuv\n"},
    {"NoExtension", "-c:v libx264 in.mkv", "wb in.mkv out", "out",
     "norb: cannot tell which format to write to out: it has no extension; name it .mp4, .mkv, .mov, .webm, "
     ".avi, .y4m or .yuv\n"},
    {"StartPastTheEnd", "-c:v libx264 in.mkv", "wb in.mkv out.mkv --start 100", "out.mkv",
     "norb: invalid option: --start lies past the last frame of in.mkv\n"},
    {"StartBeyondEveryClock", "-c:v libx264 in.mkv", "wb in.mkv out.mkv --start 10000000000000", "out.mkv",
     "norb: invalid option: --start 10000000000000: takes at most 1000000000 seconds (about 31 years)\n"},
    {"MxfAt15Fps", "-c:v libx264 in.mkv", "wb in.mkv out.mxf", "out.mxf",
     "norb: cannot write out.mxf: a .mxf file (MXF (Material eXchange Format)) does not take this video (320x240 at "
     "15 fps, mpeg2video): Invalid argument; write .mkv or .mp4\n"},
    {"OddWidthForX264", "-vf crop=319:240:exact=1 -c:v ffv1 in.mkv", "wb in.mkv out.mp4", "out.mp4",
     "norb: cannot encode 319x240 with libx264, which takes even sizes only: crop it to 318x240 first (ffmpeg -vf "
     "crop=318:240), or write .webm, or .mkv with --lossless\n"},
    {"OddHeightFromY4m", "-vf crop=320:239:exact=1 -f yuv4mpegpipe odd.y4m", "wb odd.y4m out.mkv", "out.mkv",
     "norb: cannot encode 320x239 with libx264, which takes even sizes only: crop it to 320x238 first (ffmpeg -vf "
     "crop=320:238), or write .webm, or .mkv with --lossless\n"},
    {"OddAtTheMinimumWidth", "-vf crop=175:144:exact=1 -f yuv4mpegpipe small.y4m", "wb small.y4m out.mp4", "out.mp4",
     "norb: cannot encode 175x144 with libx264, which takes even sizes only: pad it to 176x144 first (ffmpeg -vf "
     "pad=176:144), or write .webm, or .mkv with --lossless\n"},
    {"EncoderSettingForY4m", "-c:v libx264 in.mkv", "wb in.mkv out.y4m --crf 20", "out.y4m",
     "norb: invalid option: --crf is for container output (.mp4, .mkv, ...); out.y4m is y4m\n"},
    {"NoSuchVideoStream", "-c:v libx264 in.mkv", "wb in.mkv out.mkv --stream 2", "out.mkv",
     "norb: invalid option: --stream 2: in.mkv has no video stream 2 (its video streams: 0)\n"},
};

// Test names in ctest's list, instead of the bytes of the case.
void PrintTo(const RefusalCase &c, std::ostream *out) { *out << c.name; }

class ContainerRefusal : public ContainerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ContainerRefusal, RefusedBeforeAnyWork) {
    const RefusalCase &c = GetParam();
    Sh(std::string("ffmpeg -nostdin -v error -i clip.y4m ") + c.make);
    tooltest::WriteFile(dir_.File(c.output), "the user's file");
    const std::vector<std::string> before = dir_.Entries();
    const ToolRun run = RunShell(std::string("\"$NORB_TOOL\" ") + c.args, dir_.path());
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(ReadFile(dir_.File(c.output)), "the user's file");
    EXPECT_EQ(dir_.Entries(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContainerRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase> &info) { return info.param.name; });

// INPUT is a file name or "-", never one of libavformat's URLs: each form
// below would read in.mp4 past the same-file check and replace it. Refused
// with the reason, in.mp4 and the folder left as they were.
TEST_F(ContainerTest, UrlFormsOfTheInputAreRefusedAndReplaceNothing) {
    Sh("ffmpeg -nostdin -v error -i clip.y4m -c:v libx264 in.mp4 && ffmpeg -nostdin -v error -i clip.y4m "
       "-frames:v 1 pic.png");
    tooltest::WriteFile(dir_.File("list.txt"), "ffconcat version 1.0\nfile in.mp4\n");
    const std::string url =
        "; norb reads INPUT as a file name (or - for standard input), not as one of FFmpeg's URLs: "
        "give the file's own name";
    const struct {
        const char *args;
        std::string message;
    } cases[] = {
        {"wb file:in.mp4 in.mp4", "norb: cannot open input file:in.mp4: No such file or directory" + url + "\n"},
        {"wb pipe:0 in.mp4 < in.mp4", "norb: cannot open input pipe:0: No such file or directory" + url + "\n"},
        {"wb concat:in.mp4 in.mp4", "norb: cannot open input concat:in.mp4: No such file or directory" + url + "\n"},
        {"wb subfile,,start,0,end,0,,:in.mp4 in.mp4",
         "norb: cannot open input subfile,,start,0,end,0,,:in.mp4: No such file or directory" + url + "\n"},
        {"wb list.txt in.mp4",
         "norb: cannot read list.txt: it is a concat list, which names other files; norb reads one video file "
         "(join them first: ffmpeg -f concat -i list.txt -c copy joined.mkv)\n"},
        {"wb file:pic.png out.mkv --preview pic.png",
         "norb: cannot open input file:pic.png: No such file or directory" + url + "\n"},
    };
    const std::string mp4 = ReadFile(dir_.File("in.mp4"));
    const std::string png = ReadFile(dir_.File("pic.png"));
    const std::vector<std::string> before = dir_.Entries();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun run = RunShell(std::string("timeout 20 \"$NORB_TOOL\" ") + c.args, dir_.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_TRUE(ReadFile(dir_.File("in.mp4")) == mp4) << "in.mp4 was replaced";
        EXPECT_TRUE(ReadFile(dir_.File("pic.png")) == png) << "pic.png was replaced";
        EXPECT_EQ(dir_.Entries(), before);
    }
}

// A pipe or FIFO is read once: the format is told from the bytes read
// first, and those bytes go on to the reader (y4m or a container), so a
// FIFO never waits for a second writer and no frame is lost.
TEST_F(ContainerTest, PipesAndFifosAsInputAreReadOnce) {
    Sh("ffmpeg -nostdin -v error -i clip.y4m -f lavfi -i sine=duration=0.53 -c:v libx264 -c:a aac in.mkv");
    Sh("\"$NORB_TOOL\" wb -q --lossless in.mkv plain.mkv && \"$NORB_TOOL\" wb -q clip.y4m plain.y4m");
    const Clip plain = Decoded("plain.mkv", "plain-decoded.y4m");
    const std::string plain_y4m = ReadFile(dir_.File("plain.y4m"));
    const struct {
        const char *name;
        const char *command;  // writes out.mkv or out.y4m
        bool container;
    } cases[] = {
        {"a FIFO", "mkfifo fifo && { cat in.mkv > fifo & } && \"$NORB_TOOL\" wb -q --lossless fifo out.mkv", true},
        {"process substitution", "\"$NORB_TOOL\" wb -q --lossless <(cat in.mkv) out.mkv", true},
        {"/dev/stdin on a pipe", "cat in.mkv | \"$NORB_TOOL\" wb -q --lossless /dev/stdin out.mkv", true},
        {"- on a pipe", "cat in.mkv | \"$NORB_TOOL\" wb -q --lossless - out.mkv", true},
        {"y4m through a FIFO", "mkfifo fifo && { cat clip.y4m > fifo & } && \"$NORB_TOOL\" wb -q fifo out.y4m", false},
        {"y4m through process substitution", "\"$NORB_TOOL\" wb -q <(cat clip.y4m) out.y4m", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(dir_.File("fifo").c_str());
        const ToolRun run = RunShell(std::string("timeout 20 bash -c '") + c.command + "'", dir_.path());
        ASSERT_EQ(run.status, 0) << run.err;
        if (c.container) {
            const Clip out = Decoded("out.mkv", "out-decoded.y4m");
            EXPECT_TRUE(out.frames == plain.frames) << out.frames.size() << " frames";
            EXPECT_EQ(Probe("out.mkv", "-show_entries stream=codec_type"),
                      Probe("plain.mkv", "-show_entries stream=codec_type"));
        } else {
            EXPECT_TRUE(ReadFile(dir_.File("out.y4m")) == plain_y4m) << "out.y4m differs from the plain file's";
        }
    }
}

// y4m into a container, a container onto standard output (y4m, as from
// ffmpeg), and a size change in mid-stream (written at the first size).
TEST_F(ContainerTest, Y4mToContainerAndContainerToY4m) {
    Sh("\"$NORB_TOOL\" dehaze -q clip.y4m out.mp4");
    const std::string rate = Probe("clip.y4m", "-show_entries stream=r_frame_rate");
    EXPECT_EQ(Probe("out.mp4", "-show_entries stream=codec_name,r_frame_rate,nb_frames"),
              "streams.stream.0.codec_name=\"h264\"\n" + rate + "streams.stream.0.nb_frames=\"8\"\n");
    ExpectSameTimes(Times("out.mp4"), Times("clip.y4m"), true);

    Sh("ffmpeg -nostdin -v error -i clip.y4m -c:v ffv1 in.mkv");
    Sh("\"$NORB_TOOL\" dehaze -q in.mkv - > piped.y4m");
    Sh("\"$NORB_TOOL\" dehaze -q clip.y4m library.y4m");
    Clip piped, library;
    std::string error;
    ASSERT_TRUE(tooltest::ParseClip(ReadFile(dir_.File("piped.y4m")), &piped, &error)) << error;
    ASSERT_TRUE(tooltest::ParseClip(ReadFile(dir_.File("library.y4m")), &library, &error)) << error;
    EXPECT_TRUE(piped.frames == library.frames);
    // The header tells the container's size and frame rate.
    std::string rate_tag = Probe("in.mkv", "-show_entries stream=r_frame_rate");
    rate_tag = rate_tag.substr(rate_tag.find('"') + 1);
    rate_tag = "F" + rate_tag.substr(0, rate_tag.find('"')).replace(rate_tag.find('/'), 1, ":") + " ";
    EXPECT_EQ(piped.header.substr(0, 20 + rate_tag.size()), "YUV4MPEG2 W320 H240 " + rate_tag);
}

TEST_F(ContainerTest, SizeChangeReopensTheInstance) {
    Sh("ffmpeg -nostdin -v error -i '" + norbtest::DataPath("tree-176x144-4f.y4m") +
       "' -c:v libx264 a.ts && "
       "ffmpeg -nostdin -v error -i clip.y4m -frames:v 4 -c:v libx264 b.ts && "
       "ffmpeg -nostdin -v error -i 'concat:a.ts|b.ts' -c copy in.ts");
    const ToolRun run = Sh("\"$NORB_TOOL\" dehaze in.ts out.mkv 2>&1 >/dev/null | grep -v 'frames in'");
    EXPECT_EQ(run.out, "norb: frame 4 is 320x240 (was 176x144): enhanced at that size, written scaled to 176x144\n");
    EXPECT_EQ(Probe("out.mkv", "-count_frames -show_entries stream=width,height,nb_read_frames"),
              "streams.stream.0.width=176\nstreams.stream.0.height=144\nstreams.stream.0.nb_read_frames=\"8\"\n");
}

}  // namespace
