// One long file split over workers: the plan of its segments (where each
// starts and ends, and the frames its state needs around it, by the host
// layer's segment rule), one segment's run, and the join of their outputs
// into OUTPUT.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/segment_rule.h"
#include "tools/cli/cli_options.h"
#include "tools/media/media.h"

namespace norbtool {

// Frames of a run's range (counted from its first frame): a segment writes
// [first, first + count) and enhances from first - head to first + count +
// tail, the frames around it dropped.
struct Segment {
    int64_t first = 0;
    int64_t count = 0;
    int64_t head = 0;
    int64_t tail = 0;
};

// Up to jobs segments of a range of frames, of equal length, none shorter
// than 16 frames nor than twice the frames the rule adds around it (so that
// the warm-up stays a small part of the work). One segment when the rule
// keeps the stream whole.
std::vector<Segment> PlanSegments(int64_t frames, int32_t jobs, const norbhost::SegmentRule &rule);

// The rule for the request's function and mode on frames of format.
norbhost::SegmentRule RuleFor(const RunRequest &request, const VideoFormat &format);

// Why OUTPUT of the request cannot be written in segments (empty when it can):
// standard input or output, a preview, a container whose encoder's separate
// runs cannot be joined or a part of a container.
std::string WhyWhole(const RunRequest &request);

// The frames a segment plan divides: the source's count, or where that is
// not known (a container) the count its stated length gives; -1 without
// either. The last segment reads to the end whatever the count.
int64_t PlannedFrames(const FrameSource &source);

// The request of segment request.segment_index of request.segment_count
// (from 1), read from source (opened for the whole range): the range moved to
// the frames it enhances. *segment gets the segment. False with a message
// when the input has fewer segments.
bool SegmentRequestOf(const RunRequest &request, FrameSource *source, RunRequest *segment_request, Segment *segment,
                      std::string *error);

// A sink that hands sink the frames of segment (counted from the first it is
// given) and drops the others and what the source passes through.
std::unique_ptr<FrameSink> SegmentSink(std::unique_ptr<FrameSink> sink, const Segment &segment);

// Writes the parts (y4m or raw, in order) into output: the first part's
// header, then every part's frames.
bool JoinParts(const std::vector<std::string> &parts, std::FILE *output, bool y4m, std::string *error);

}  // namespace norbtool
