/*
 * Divides a stream into segments that can be enhanced separately, and puts the results back
 * together. PlanSegments is used twice: by the process that starts the segments, and through
 * SegmentRequestOf by the run of a single one, so both must reach the same plan from the same
 * length and rule. The single run reads extra frames around its share, and SegmentSink drops them
 * again. JoinParts then only has to append one part to the next.
 */
#include "tools/cli/segments.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "tools/cli/frame_range.h"
#ifdef NORB_HAVE_AV
#include "tools/output/av_join.h"
#endif
#include "tools/media/y4m.h"

namespace norbtool {
namespace {

// Shortest segment: 16 frames, and twice what its rule adds around it.
int64_t ShortestSegment(const norbhost::SegmentRule &rule) {
    // A warm-up of 10 and look-ahead of 2 give 24; 4 and 2 give 12, raised to 16. The extra frames
    // thus come to at most half of a segment's own.
    return std::max<int64_t>(16, 2 * (static_cast<int64_t>(rule.warm_up) + rule.look_ahead));
}

// Passes on the segment's own frames and reports success for the others, so the stream goes on as
// if they had been written.
class DroppingSink : public FrameSink {
public:
    DroppingSink(std::unique_ptr<FrameSink> sink, const Segment &segment) : sink_(std::move(sink)), segment_(segment) {}
    bool WriteFrame(const FrameBuffer &frame, const VideoFormat &format, const FrameInfo &info,
                    std::string *error) override {
        // Counts dropped frames as well, since head is measured from the first frame given.
        const int64_t index = given_++;
        if (index < segment_.head || index >= segment_.head + segment_.count) return true;
        return sink_->WriteFrame(frame, format, info, error);
    }
    // Other streams are left out of a part; the container join takes them from INPUT.
    bool Pass(PassThrough &, std::string *) override { return true; }
    bool Finish(std::string *error) override { return sink_->Finish(error); }
    int error_number() const override { return sink_->error_number(); }

private:
    std::unique_ptr<FrameSink> sink_;
    Segment segment_;
    int64_t given_ = 0;
};

bool CopyRest(std::FILE *in, std::FILE *out, const std::string &name, std::string *error) {
    std::vector<char> buffer(1 << 20);
    size_t n = 0;
    // fread returns 0 both at the end and on an error, which is why ferror is asked after the
    // loop.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
        if (std::fwrite(buffer.data(), 1, n, out) != n) {
            *error = std::string("cannot write the joined output: ") + std::strerror(errno);
            return false;
        }
    }
    if (std::ferror(in)) {
        *error = "cannot read segment " + name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

std::vector<Segment> PlanSegments(int64_t frames, int32_t jobs, const norbhost::SegmentRule &rule) {
    // The job count is only an upper limit: 100 frames with a shortest segment of 16 make 6
    // segments for 8 jobs. Planning again with 6 gives 6, so a segment's run finds the same plan.
    const int64_t n = !rule.splittable || frames <= 0
                          ? 1
                          : std::clamp<int64_t>(frames / ShortestSegment(rule), 1, std::max<int32_t>(jobs, 1));
    std::vector<Segment> plan;
    for (int64_t i = 0; i < n; ++i) {
        Segment s;
        // Both ends come from the same formula, so segments meet without gap or overlap: 1000
        // frames in 3 start at 0, 333 and 666 and hold 333, 333 and 334.
        s.first = frames * i / n;
        s.count = frames * (i + 1) / n - s.first;
        // Cut at the stream's ends: the first segment has no head and the last no tail.
        s.head = std::min<int64_t>(s.first, rule.warm_up);
        s.tail = std::min<int64_t>(frames - s.first - s.count, rule.look_ahead);
        plan.push_back(s);
    }
    return plan;
}

norbhost::SegmentRule RuleFor(const RunRequest &request, const VideoFormat &format) {
    return norbhost::SegmentRuleFor(request.function->type, request.option,
                                    VideoModeFor(request, format.width, format.height));
}

// An empty result means that nothing in the request prevents splitting; PlanRun still checks the
// rule and the length.
std::string WhyWhole(const RunRequest &request) {
    if (request.input == "-" || request.output == "-") return "a stream on a pipe is read once";
    if (!request.preview.empty()) return "--preview is taken from one run";
    if (IsY4mName(request.output) || IsRawName(request.output)) return std::string();
#ifdef NORB_HAVE_AV
    // The other streams are copied from INPUT as they are.
    if (!request.range.Whole())
        return "segments of a container are joined for the whole file (no --start, --frames or --duration)";
    // A container's video is copied from the parts.
    return WhyContainerStaysWhole(request);
#else
    return "joining a container's parts needs FFmpeg's libraries";
#endif
}

bool SegmentRequestOf(const RunRequest &request, FrameSource *source, RunRequest *segment_request, Segment *segment,
                      std::string *error) {
    const int64_t total = PlannedFrames(*source);
    if (total < 0) {
        *error = "invalid option: --segment: the length of " + request.input + " is not known";
        return false;
    }
    const std::vector<Segment> plan = PlanSegments(total, request.segment_count, RuleFor(request, source->format()));
    // Happens when the count asked for exceeds what the length allows, such as 5/8 on an input
    // that makes 4 segments.
    if (request.segment_index > static_cast<int32_t>(plan.size())) {
        *error = "invalid option: --segment " + std::to_string(request.segment_index) + "/" +
                 std::to_string(request.segment_count) + ": " + request.input + " splits into " +
                 std::to_string(plan.size()) + " segment" + (plan.size() == 1 ? "" : "s");
        return false;
    }
    *segment = plan[static_cast<size_t>(request.segment_index - 1)];
    const Rational rate = source->FrameRate();
    const FrameWindow window = WindowOf(request.range, rate.num, rate.den);
    // The plan counts from the start of the range, the source from the start of the stream. With a
    // window from frame 100, a segment at 333 and a head of 10, this is frame 423; at 25 fps the
    // start becomes 16.9 s, between frame 422 at 16.88 and 423 at 16.92.
    const int64_t start = window.first + segment->first - segment->head;
    *segment_request = request;
    // Half a frame before the first one enhanced: the first frame at or after
    // it is that one, whatever the rounding.
    segment_request->range.start = start > 0 ? (static_cast<double>(start) - 0.5) * static_cast<double>(rate.den) /
                                                   static_cast<double>(rate.num)
                                             : 0.0;
    segment_request->range.frames = segment->head + segment->count + segment->tail;
    segment_request->range.duration = -1;
    segment_request->range.segment = true;
    // The last segment takes the input to its end, however many frames the
    // container's length made it expect.
    if (request.segment_index == static_cast<int32_t>(plan.size())) {
        segment_request->range.frames = -1;
        // The head is subtracted so that head + count in DroppingSink cannot overflow.
        segment->count = INT64_MAX - segment->head;
    }
    return true;
}

int64_t PlannedFrames(const FrameSource &source) {
    // The exact length wins over the estimate; a negative result means neither is known.
    return source.TotalFrames() >= 0 ? source.TotalFrames() : source.ExpectedFrames();
}

std::unique_ptr<FrameSink> SegmentSink(std::unique_ptr<FrameSink> sink, const Segment &segment) {
    return std::unique_ptr<FrameSink>(new DroppingSink(std::move(sink), segment));
}

bool JoinParts(const std::vector<std::string> &parts, std::FILE *output, bool y4m, std::string *error) {
    for (size_t i = 0; i < parts.size(); ++i) {
        std::FILE *in = std::fopen(parts[i].c_str(), "rb");
        if (in == nullptr) {
            *error = "cannot read segment " + parts[i] + ": " + std::strerror(errno);
            return false;
        }
        bool ok = true;
        if (y4m && i > 0) {
            // Every part carries the same header; the output keeps the first's.
            int c = 0;
            // The header is the first line. Testing for EOF ends the loop on a part without a
            // newline.
            while ((c = std::fgetc(in)) != EOF && c != '\n') {
            }
        }
        ok = CopyRest(in, output, parts[i], error);
        // Closed before the result is tested, so a failed copy does not leave the part open.
        std::fclose(in);
        if (!ok) return false;
    }
    return true;
}

}  // namespace norbtool
