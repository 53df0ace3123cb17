// The threaded run against a stand-in source and sink that record what
// happens in which order: what a source passes through to the sink (a
// container's other streams) is done in its place between the frames, and a
// run that fails ends as a run one frame at a time would: the frames before
// the failure written, the first failure in stream order reported. Streams
// are longer than the queues between the threads hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/pipeline/enhancer.h"
#include "host/library_log.h"
#include "tools/pipeline/pipeline.h"
#include "tools/cli/progress.h"

namespace {

using norbtool::FrameSource;

constexpr int32_t kWidth = 176;
constexpr int32_t kHeight = 144;

// Events in the order the sink's side sees them: "w3" what was passed with
// frame 3, "f3" frame 3 written, "wE" what was passed at the end.
class Events {
public:
    void Add(const std::string &event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        for (const std::string &e : events_) text += (text.empty() ? "" : " ") + e;
        return text;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// What the stand-in source passes through to its sink.
struct Note : norbtool::PassThrough {
    std::string text;
};

// frames frames of noisy grey, each with a note for the sink; a read error or
// a truncation in place of frame stop_at when it is set.
class StandInSource : public FrameSource {
public:
    StandInSource(int frames, int stop_at, Result stop) : frames_(frames), stop_at_(stop_at), stop_(stop) {
        format_.width = kWidth;
        format_.height = kHeight;
        format_.y4m = false;
    }
    const norbtool::VideoFormat &format() const override { return format_; }
    int64_t TotalFrames() const override { return frames_; }
    norbtool::Rational TimeBase() const override { return {1, 25}; }
    norbtool::Rational FrameRate() const override { return {25, 1}; }
    Result Read(const PlanesFor &planes_for, norbtool::FrameInfo *info, std::string *error) override {
        work_ = handed_ < frames_ ? "w" + std::to_string(handed_) : "wE";
        if (handed_ == stop_at_) {
            *error = stop_ == Result::kError ? "read failed" : "cut";
            return stop_;
        }
        if (handed_ == frames_) return Result::kEnd;
        const FrameBuffer planes = planes_for(format_);
        for (int i = 0; i < 3; ++i)
            for (int32_t r = 0; r < format_.PlaneHeight(i); ++r)
                for (int32_t c = 0; c < format_.PlaneWidth(i); ++c)
                    planes.ptr[i][r * planes.stride[i] + c] = static_cast<uint8_t>(100 +
                                                                                   (r * 7 + c * 13 + handed_) % 29);
        info->pts = handed_++;
        return Result::kFrame;
    }
    std::unique_ptr<norbtool::PassThrough> TakePassThrough() override {
        std::unique_ptr<Note> note(new Note);
        note->text = work_;
        return note;
    }
    int64_t frames_read() const override { return handed_; }

private:
    int frames_;
    int stop_at_;
    Result stop_;
    norbtool::VideoFormat format_;
    int64_t handed_ = 0;
    std::string work_;
};

// Records each frame by its timestamp; fails in place of frame fail_at.
class StandInSink : public norbtool::FrameSink {
public:
    StandInSink(Events *events, int fail_at) : events_(events), fail_at_(fail_at) {}
    bool WriteFrame(const FrameBuffer &, const norbtool::VideoFormat &, const norbtool::FrameInfo &info,
                    std::string *error) override {
        if (info.pts == fail_at_) {
            *error = "write failed";
            return false;
        }
        events_->Add("f" + std::to_string(info.pts));
        return true;
    }
    bool Pass(norbtool::PassThrough &data, std::string *) override {
        events_->Add(static_cast<Note &>(data).text);
        return true;
    }
    bool Finish(std::string *) override { return true; }
    int error_number() const override { return 0; }

private:
    Events *events_;
    int fail_at_;
};

// The events of a run of n frames, work first: "w0 f0 w1 f1 ... wE", or for
// a stage `delay` frames late (temporal denoise) each frame written after the
// work of the frame `delay` later, the last ones after the end's work:
// "w0 w1 f0 w2 f1 ... wE f(n-1)" (1 late), "w0 w1 w2 f0 ... wE f(n-2) f(n-1)" (2).
std::string InOrder(int n, int delay) {
    std::string text;
    for (int k = 0; k < n; ++k) {
        text += " w" + std::to_string(k);
        if (k >= delay) text += " f" + std::to_string(k - delay);
    }
    text += " wE";
    for (int i = std::max(n - delay, 0); i < n; ++i) text += " f" + std::to_string(i);
    return text.substr(1);
}

TEST(Pipeline, PassedDataKeepsItsPlaceAndTheFirstFailureInStreamOrderEndsTheRun) {
    norbhost::LibraryLog log;
    std::string error;
    ASSERT_TRUE(log.Setup("", &error)) << error;
    struct Case {
        const char *name;
        const char *function;
        int frames;
        int source_stop;  // -1: none
        FrameSource::Result stop;
        int sink_fail;  // -1: none
        bool ok;
        const char *error;
        int written;
        const char *truncation;
        int32_t option = INT32_MIN;  // INT32_MIN: the function's default
        int delay = 0;               // frames the stage hands back late
    } cases[] = {
        {"whole stream", "wb", 20, -1, FrameSource::Result::kEnd, -1, true, "", 20, ""},
        {"whole stream, one frame late", "denoise", 20, -1, FrameSource::Result::kEnd, -1, true, "", 20, "", 1, 1},
        {"whole stream, two frames late", "denoise", 20, -1, FrameSource::Result::kEnd, -1, true, "", 20, "", INT32_MIN,
         2},
        {"read error", "wb", 20, 10, FrameSource::Result::kError, -1, false, "read failed", 10, ""},
        {"write error before a read error", "wb", 20, 10, FrameSource::Result::kError, 5, false, "write failed", 5, ""},
        {"write error, one frame late", "denoise", 20, -1, FrameSource::Result::kEnd, 12, false, "write failed", 12, "",
         1, 1},
        {"write error, two frames late", "denoise", 20, -1, FrameSource::Result::kEnd, 12, false, "write failed", 12,
         "", INT32_MIN, 2},
        {"truncated input", "wb", 20, 7, FrameSource::Result::kTruncated, -1, true, "", 7, "cut"},
        {"truncated input, one frame late", "denoise", 20, 7, FrameSource::Result::kTruncated, -1, true, "", 7, "cut",
         1, 1},
        {"truncated input, two frames late", "denoise", 20, 7, FrameSource::Result::kTruncated, -1, true, "", 7, "cut",
         INT32_MIN, 2},
        {"two frames late, shorter than the delay", "denoise", 2, -1, FrameSource::Result::kEnd, -1, true, "", 2, "",
         INT32_MIN, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        norbtool::RunRequest request;
        request.function = norbtool::FindFunction(c.function);
        ASSERT_NE(request.function, nullptr);
        request.strength = request.function->strength_default();
        request.option = c.option != INT32_MIN ? c.option : request.function->option_default();
        Events events;
        StandInSource source(c.frames, c.source_stop, c.stop);
        StandInSink sink(&events, c.sink_fail);
        norbtool::Progress progress("test", c.frames, true);
        std::unique_ptr<norbtool::Enhancer> enhancer(new norbtool::Enhancer(log));
        ASSERT_TRUE(enhancer->Open(request, source.format(), &error)) << error;
        EXPECT_EQ(enhancer->temporal(), c.delay > 0);
        norbtool::StreamSetup setup;
        setup.request = &request;
        setup.log = &log;
        setup.source = &source;
        setup.sink = &sink;
        setup.progress = &progress;
        const norbtool::StreamOutcome outcome = norbtool::RunStream(setup, std::move(enhancer));
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.written, c.written);
        EXPECT_EQ(outcome.truncation, c.truncation);
        if (c.ok) {
            // Truncated: the frames before it, then the end's work (in place of the cut frame's).
            const int n = c.written;
            std::string expected = InOrder(n, c.delay);
            if (n < c.frames) expected.replace(expected.find("wE"), 2, "w" + std::to_string(n));
            EXPECT_EQ(events.Text(), expected);
        } else {
            // Every frame before the failure written, in order.
            const std::string text = events.Text();
            for (int i = 0; i < c.written; ++i)
                EXPECT_NE(text.find("f" + std::to_string(i) + (i + 1 < c.written ? " " : "")), std::string::npos)
                    << text;
            EXPECT_EQ(text.find("f" + std::to_string(c.written)), std::string::npos) << text;
        }
    }
}

// The summary's mean luma counts the visible samples only, whatever the
// width (sixteen at a time and the rest one by one) and the stride's slack.
TEST(Pipeline, LumaMeanCountsTheVisibleSamples) {
    for (const int32_t width : {1, 15, 16, 17, 47, 1920}) {
        const int32_t height = 3, stride = width + 13;
        std::vector<uint8_t> plane(static_cast<size_t>(stride) * height, 255);  // slack stays 255
        uint64_t sum = 0;
        for (int32_t r = 0; r < height; ++r)
            for (int32_t c = 0; c < width; ++c) {
                const uint8_t v = static_cast<uint8_t>((r * 97 + c * 31) % 251);
                plane[static_cast<size_t>(r) * stride + c] = v;
                sum += v;
            }
        FrameBuffer frame{};
        frame.ptr[0] = plane.data();
        frame.stride[0] = stride;
        norbtool::VideoFormat format;
        format.width = width;
        format.height = height;
        norbtool::LumaMean mean;
        mean.Add(frame, format);
        mean.Add(frame, format);
        EXPECT_EQ(mean.sum, 2 * sum) << width;
        EXPECT_EQ(mean.samples, 2u * static_cast<uint64_t>(width) * height) << width;
    }
}

}  // namespace
