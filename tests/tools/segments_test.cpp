// One file split over workers (norb FN --jobs N IN OUT): the segment plan,
// and on real footage with scene cuts every output byte the same as the
// run in one piece, the modes that keep unbounded state run whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/norb_test.h"
#include "tool_test_util.h"
#include "tools/cli/segments.h"

namespace {

using tooltest::Clip;
using tooltest::ReadFile;
using tooltest::RunNorb;
using tooltest::ScratchDir;
using tooltest::ToolRun;

Clip ReadData(const std::string &name) {
    Clip clip;
    std::string error;
    EXPECT_TRUE(tooltest::ParseClip(ReadFile(norbtest::DataPath(name)), &clip, &error)) << error;
    return clip;
}

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Five scenes of 36 frames from the 320 x 240 footage of tests/data, each
// frame with its own noise (fixed seed): the tree with a warm cast, the
// building, the tree made dark, the tree with the cast again, the building
// made dark. Four segments start at frames 45, 90 and 135, inside scenes.
std::string ClipWithCuts() {
    const Clip tree = ReadData("tree-320x240-2f.y4m");
    const Clip building = ReadData("building-320x240.y4m");
    const size_t luma = 320 * 240;
    std::mt19937 random(27);
    std::uniform_int_distribution<int> noise(-4, 4);
    enum Look { kCast, kPlain, kDark };
    const struct {
        const Clip *clip;
        Look look;
    } scenes[] = {{&tree, kCast}, {&building, kPlain}, {&tree, kDark}, {&tree, kCast}, {&building, kDark}};
    Clip out;
    out.header = tree.header;
    for (const auto &scene : scenes) {
        for (size_t i = 0; i < 36; ++i) {
            std::vector<uint8_t> f = scene.clip->frames[i % scene.clip->frames.size()];
            for (size_t p = 0; p < luma; ++p) {
                const int y = f[p] + noise(random);
                f[p] = Clamp(scene.look == kDark ? (3 * y + 5) / 10 : y);
            }
            if (scene.look == kCast)
                for (size_t p = luma; p < f.size(); ++p) f[p] = Clamp(f[p] + (p < luma * 5 / 4 ? -14 : 12));
            out.frames.push_back(f);
        }
    }
    return tooltest::ClipBytes(out);
}

class Segments : public ::testing::Test {
protected:
    static void SetUpTestSuite() { clip_ = new std::string(ClipWithCuts()); }
    static void TearDownTestSuite() { delete clip_; }
    void SetUp() override { tooltest::WriteFile(dir_.File("cuts.y4m"), *clip_); }
    // src.mkv: the clip at 25 fps in H.264 (a keyframe every 30 frames) with
    // AAC, whose priming starts the video more than half a frame after the
    // container's start, and two chapters.
    void MakeContainer() {
        tooltest::WriteFile(dir_.File("chapters.txt"),
                            ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2500\ntitle=Tree\n"
                            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2500\nEND=7200\ntitle=Building\n");
        const ToolRun made = tooltest::RunShell(
            "ffmpeg -loglevel error -r 25 -i cuts.y4m -f lavfi -i sine=frequency=440:duration=12 -i chapters.txt "
            "-map 0:v -map 1:a -map_chapters 2 -c:v libx264 -g 30 -crf 24 -preset ultrafast -c:a aac -shortest src.mkv",
            dir_.path());
        ASSERT_EQ(made.status, 0) << made.err;
    }
    static std::string *clip_;
    ScratchDir dir_;
};
std::string *Segments::clip_ = nullptr;

TEST_F(Segments, EveryFrameIsTheOnePieceRunsOrTheRunStaysWhole) {
    struct Case {
        std::vector<std::string> args;
        const char *line;  // the line of the plan
    };
    const Case cases[] = {
        // The own modes, the defaults: entered 16 (wb), 24 (hdr), 8 (dehaze,
        // low light) and 7 frames early with 2 after (denoise).
        {{"wb"}, "norb wb: 4 segments"},
        {{"hdr"}, "norb hdr: 3 segments"},  // 180 frames, no segment under 48
        {{"dehaze"}, "norb dehaze: 4 segments"},
        {{"lowlight"}, "norb lowlight: 4 segments"},
        {{"denoise"}, "norb denoise: 4 segments"},
        // No state at all.
        {{"dehaze", "--documented"}, "norb dehaze: 4 segments"},
        {{"denoise", "--spatial"}, "norb denoise: 4 segments"},
        {{"denoise", "--spatial", "--documented"}, "norb denoise: 4 segments"},
        {{"hdr", "--per-frame"}, "norb hdr: 4 segments"},
        {{"lowlight", "--documented"}, "norb lowlight: 4 segments"},
        {{"wb", "--documented"}, "norb wb: 4 segments"},
        // State that never settles.
        {{"hdr", "--documented"}, "norb hdr: one piece: hdr's documented tone-mapping follows the whole stream"},
        {{"denoise", "--documented"},
         "norb denoise: one piece: the temporal denoise's noise estimate follows the whole stream"},
        {{"denoise", "--classic"}, "norb denoise: one piece: the temporal denoise's"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> whole = c.args;
        whole.insert(whole.end(), {"-q", "cuts.y4m", "-"});
        const ToolRun one = RunNorb(whole, dir_.path());
        ASSERT_EQ(one.status, 0) << one.err;
        std::vector<std::string> split = c.args;
        split.insert(split.end(), {"--jobs", "4", "cuts.y4m", "split.y4m"});
        const ToolRun run = RunNorb(split, dir_.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.rfind(c.line, 0), 0u) << run.err;
        EXPECT_EQ(ReadFile(dir_.File("split.y4m")), one.out);
        EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"cuts.y4m", "split.y4m"})) << "no part left";
    }
}

// The footage holds state that a segment's warm-up must rebuild: the
// steady HDR entered at frame 90 without it gives other frames.
TEST_F(Segments, TheWarmUpIsNeededOnThisFootage) {
    const ToolRun one = RunNorb({"hdr", "--option", "65536", "-q", "cuts.y4m", "-"}, dir_.path());
    // 15 fps: frame 90 starts at 6 s.
    const ToolRun late = RunNorb(
        {"hdr", "--option", "65536", "-q", "--start", "5.99", "--frames", "45", "cuts.y4m", "-"}, dir_.path());
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(late.status, 0) << late.err;
    Clip whole, part;
    std::string error;
    ASSERT_TRUE(tooltest::ParseClip(one.out, &whole, &error)) << error;
    ASSERT_TRUE(tooltest::ParseClip(late.out, &part, &error)) << error;
    ASSERT_EQ(part.frames.size(), 45u);
    EXPECT_NE(part.frames[0], whole.frames[90]);
    // One segment alone is its frames of the whole.
    const ToolRun second = RunNorb({"hdr", "--option", "65536", "-q", "--segment", "2/3", "cuts.y4m", "-"},
                                   dir_.path());
    ASSERT_EQ(second.status, 0) << second.err;
    ASSERT_TRUE(tooltest::ParseClip(second.out, &part, &error)) << error;
    ASSERT_EQ(part.frames.size(), 60u);
    EXPECT_TRUE(std::equal(part.frames.begin(), part.frames.end(), whole.frames.begin() + 60));
}

TEST_F(Segments, WhatCannotSplitSaysWhy) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *message;
    };
    const Case cases[] = {
        {{"wb", "--jobs", "4", "cuts.y4m", "-"}, 0, "norb wb: one piece: a stream on a pipe is read once"},
        {{"wb", "--jobs", "4", "--frames", "20", "cuts.y4m", "s.y4m"},
         0,
         "norb wb: one piece: too few frames to split"},
        {{"wb", "--segment", "4/4", "--option", "65536", "--frames", "70", "cuts.y4m", "s.y4m"},
         1,
         "norb: invalid option: --segment 4/4: cuts.y4m splits into 2 segments"},
        {{"wb", "--segment", "5/4", "cuts.y4m", "s.y4m"}, 2, "takes K/N, segment K of N"},
        {{"wb", "--segment", "1/2", "--jobs", "2", "cuts.y4m", "s.y4m"}, 2, "leave out --jobs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const ToolRun run = RunNorb(c.args, dir_.path());
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// A container with audio, decoding from the keyframe before each segment:
// the FFV1 video copied from the parts and the audio copied once from the
// input give the same frames, sound and timestamps as the run in one piece.
TEST_F(Segments, ContainerVideoIsCopiedFromThePartsAndTheAudioFromTheInput) {
    if (!tooltest::OnPath("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_NO_FATAL_FAILURE(MakeContainer());
    const ToolRun one = RunNorb({"hdr", "--option", "65536", "--lossless", "-q", "src.mkv", "one.mkv"}, dir_.path());
    ASSERT_EQ(one.status, 0) << one.err;
    const ToolRun split = RunNorb({"hdr", "--option", "65536", "--lossless", "--jobs", "4", "src.mkv", "split.mkv"},
                                  dir_.path());
    ASSERT_EQ(split.status, 0) << split.err;
    EXPECT_EQ(split.err.rfind("norb hdr: 3 segments\n", 0), 0u) << split.err;
    const ToolRun frames = tooltest::RunShell(
        "ffmpeg -loglevel error -i one.mkv -f framemd5 - > one.md5 && ffmpeg -loglevel error -i split.mkv -f framemd5 "
        "- "
        "> split.md5 && grep -c '^0,' one.md5 && grep -c '^1,' one.md5 && cmp one.md5 split.md5",
        dir_.path());
    EXPECT_EQ(frames.status, 0) << frames.err;
    EXPECT_EQ(tooltest::Lines(frames.out).front(), "180") << "every video frame, and the audio's packets";
}

// Lossy video: each segment encoded on its own from a keyframe, with the
// same settings, and the pieces' packets copied. Lossless settings of the
// same encoders (libx264 at crf 0) decode to the one-piece run's frames,
// with its timestamps and its audio; other settings give its frame count and
// timestamps. The chapters are the one-piece run's. Segments start inside the clip's groups of pictures.
TEST_F(Segments, LossyPiecesAreJoinedWithTheOnePiecesFramesAndClock) {
    if (!tooltest::OnPath("ffmpeg") || !tooltest::OnPath("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_NO_FATAL_FAILURE(MakeContainer());
    struct Case {
        std::vector<std::string> args;
        const char *output;
        bool lossless;  // the decoded frames are the enhanced ones
    };
    const Case cases[] = {
        {{"dehaze", "--crf", "0"}, "x264.mkv", true},
        {{"denoise", "--crf", "0"}, "x264.mp4", true},  // warm-up and look-ahead, B-frames in a decoding clock
        {{"wb", "--crf", "0", "--preset", "veryfast"}, "x264.mov", true},
        {{"dehaze"}, "x264.mkv", false},  // crf 18: B-frames, the decoding clock rebuilt from Matroska's
        {{"hdr", "--codec", "libx265"}, "x265.mkv", false},
        {{"lowlight", "--codec", "mpeg4"}, "mpeg4.mp4", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.args.front()) + " to " + c.output);
        std::vector<std::string> whole = c.args;
        whole.insert(whole.end(), {"-q", "src.mkv", std::string("one.") + c.output});
        const ToolRun one = RunNorb(whole, dir_.path());
        ASSERT_EQ(one.status, 0) << one.err;
        std::vector<std::string> split = c.args;
        split.insert(split.end(), {"-y", "--jobs", "4", "src.mkv", c.output});
        const ToolRun run = RunNorb(split, dir_.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(" segments\n"), std::string::npos) << run.err;
        const std::string o = c.output;
        // Frames (with their times) and audio packets; the video's clock alone.
        const std::string check =
            c.lossless ? "ffmpeg -loglevel error -i one." + o + " -f framemd5 - > a && ffmpeg -loglevel error -i " + o +
                             " -f framemd5 - > b"
                       : "for f in one." + o + " " + o +
                             "; do ffprobe -v error -select_streams v -show_entries frame=pts -of csv=p=0 $f | "
                             "tr -d , | grep . ; done > ab && split -n l/2 ab && mv xaa a && mv xab b";
        const ToolRun same = tooltest::RunShell(check + " && cmp a b && grep -c . a", dir_.path());
        EXPECT_EQ(same.status, 0) << same.err << same.out;
        if (!c.lossless) {
            EXPECT_EQ(tooltest::Lines(same.out).back(), "180") << "every frame shown once";
        }
        const ToolRun chapters = tooltest::RunShell("ffprobe -v error -show_chapters -of csv=p=0 one." + o +
                                                        " > ca && ffprobe -v error -show_chapters -of csv=p=0 " + o +
                                                        " > cb && cmp ca cb && grep -c . ca",
                                                    dir_.path());
        EXPECT_EQ(chapters.out, "2\n") << "the chapters, once " << chapters.err;
        // Every segment starts on a keyframe: packets 0, 45, 90 and 135
        // (hdr: 0, 60, 120) in decoding order.
        const ToolRun keys = tooltest::RunShell(
            "ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 " + o +
                " | grep -n K | cut -d: -f1",
            dir_.path());
        ASSERT_EQ(keys.status, 0) << keys.err;
        const std::vector<std::string> starts = tooltest::Lines(keys.out);
        const int step = c.args.front() == "hdr" ? 60 : 45;
        for (int k = 0; k * step < 180; ++k)
            EXPECT_NE(std::find(starts.begin(), starts.end(), std::to_string(k * step + 1)), starts.end())
                << "segment " << k + 1 << " starts on a keyframe";
    }
}

TEST_F(Segments, WhatCannotBeJoinedStaysWholeOrIsRefused) {
    if (!tooltest::OnPath("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_NO_FATAL_FAILURE(MakeContainer());
    struct Case {
        std::vector<std::string> args;
        const char *line;
    };
    const Case cases[] = {
        {{"src.mkv", "x.avi"},
         "norb dehaze: one piece: segments of a container are joined in .mkv, .webm, .mp4 and "
         ".mov files"},
        {{"--codec", "libvpx", "src.mkv", "x.mkv"},
         "norb dehaze: one piece: segments of a container are joined for video encoded by ffv1, libx264, libx265, "
         "libvpx-vp9, mpeg2video and mpeg4 (libvpx's separate runs may not follow each other)"},
        {{"--start", "1", "src.mkv", "x.mp4"},
         "norb dehaze: one piece: segments of a container are joined for the whole file (no --start, --frames or "
         "--duration)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> args = {"dehaze", "-y", "--jobs", "4"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = RunNorb(args, dir_.path());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.rfind(std::string(c.line) + "\n", 0), 0u) << run.err;
    }
    // Parts encoded with other settings (their stream headers differ) are
    // not joined, and nothing is written.
    const ToolRun parts = tooltest::RunShell(
        "\"$NORB_TOOL\" dehaze -q --crf 0 --segment 1/2 src.mkv p1.mkv && \"$NORB_TOOL\" dehaze -q --crf 30 "
        "--segment 2/2 src.mkv p2.mkv",
        dir_.path());
    ASSERT_EQ(parts.status, 0) << parts.err;
    const ToolRun join = RunNorb({"join", "--", "src.mkv", "out.mkv", "p1.mkv", "p2.mkv"}, dir_.path());
    EXPECT_EQ(join.status, 1);
    EXPECT_NE(join.err.find("norb: cannot join segment p2.mkv: its video is not encoded as p1.mkv's (another codec, "
                            "size or encoder setting)"),
              std::string::npos)
        << join.err;
    EXPECT_FALSE(tooltest::FileExists(dir_.File("out.mkv")));
}

// norb plan prints the commands of a farm: the segments, run in any order
// and anywhere, then their join, give the one-piece run's bytes.
TEST_F(Segments, ThePlansCommandsJoinToTheWhole) {
    const ToolRun one = RunNorb({"wb", "--option", "65536", "-q", "cuts.y4m", "-"}, dir_.path());
    ASSERT_EQ(one.status, 0) << one.err;
    const ToolRun plan = RunNorb({"plan", "wb", "--option", "65536", "--jobs", "3", "cuts.y4m", "farm out.y4m"},
                                 dir_.path());
    ASSERT_EQ(plan.status, 0) << plan.err;
    const std::vector<std::string> lines = tooltest::Lines(plan.out);
    ASSERT_EQ(lines.size(), 4u) << plan.out;
    EXPECT_EQ(lines[0], "norb wb --option 65536 -q --segment 1/3 -- cuts.y4m '.farm out.y4m.norb-part1.y4m'");
    EXPECT_EQ(lines[3].rfind("norb join -- cuts.y4m 'farm out.y4m' '.farm out.y4m.norb-part1.y4m' ", 0), 0u);
    // Last segment first: each stands alone.
    const ToolRun farm = tooltest::RunShell("tool() { \"$NORB_TOOL\" \"$@\"; }; norb() { tool \"$@\"; }; " + lines[2] +
                                                " && " + lines[0] + " && " + lines[1] + " && " + lines[3],
                                            dir_.path());
    ASSERT_EQ(farm.status, 0) << farm.err;
    EXPECT_EQ(ReadFile(dir_.File("farm out.y4m")), one.out);
    // A mode that stays whole plans its one command.
    const ToolRun whole = RunNorb({"plan", "hdr", "--documented", "--jobs", "3", "cuts.y4m", "x.y4m"}, dir_.path());
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.out, "norb hdr --documented -- cuts.y4m x.y4m\n");
    EXPECT_NE(whole.err.find("norb plan: one piece: hdr's documented"), std::string::npos) << whole.err;
    const ToolRun no_jobs = RunNorb({"plan", "hdr", "cuts.y4m", "x.y4m"}, dir_.path());
    EXPECT_EQ(no_jobs.status, 2);
    EXPECT_NE(no_jobs.err.find("norb plan takes --jobs N"), std::string::npos) << no_jobs.err;
}

TEST(SegmentPlan, EqualSegmentsWithTheirWarmUpAndLookAhead) {
    using norbtool::Segment;
    const norbhost::SegmentRule stateless{true, 0, 0, nullptr};
    const norbhost::SegmentRule steady{true, 24, 0, nullptr};
    const norbhost::SegmentRule ahead{true, 3, 1, nullptr};
    const norbhost::SegmentRule whole{false, 0, 0, "never settles"};
    struct Case {
        int64_t frames;
        int32_t jobs;
        norbhost::SegmentRule rule;
        std::vector<Segment> plan;
    };
    const Case cases[] = {
        {100, 4, stateless, {{0, 25, 0, 0}, {25, 25, 0, 0}, {50, 25, 0, 0}, {75, 25, 0, 0}}},
        {100, 4, steady, {{0, 50, 0, 0}, {50, 50, 24, 0}}},  // none under 48 frames
        {50, 3, ahead, {{0, 16, 0, 1}, {16, 17, 3, 1}, {33, 17, 3, 0}}},
        {1000, 4, whole, {{0, 1000, 0, 0}}},
        {15, 4, stateless, {{0, 15, 0, 0}}},
        {100, 1, stateless, {{0, 100, 0, 0}}},
    };
    for (const Case &c : cases) {
        const std::vector<Segment> plan = norbtool::PlanSegments(c.frames, c.jobs, c.rule);
        ASSERT_EQ(plan.size(), c.plan.size()) << c.frames << " frames, " << c.jobs << " jobs";
        for (size_t i = 0; i < plan.size(); ++i) {
            EXPECT_EQ(plan[i].first, c.plan[i].first);
            EXPECT_EQ(plan[i].count, c.plan[i].count);
            EXPECT_EQ(plan[i].head, c.plan[i].head);
            EXPECT_EQ(plan[i].tail, c.plan[i].tail);
        }
    }
}

}  // namespace
