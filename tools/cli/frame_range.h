// The part of a stream a run processes (--start TIME, --frames N,
// --duration TIME): times as the user writes them, and the same range counted
// in frames of a constant rate (y4m and raw input, pipes).
#pragma once

#include <cstdint>
#include <string>

namespace norbtool {

struct FrameRange {
    double start = 0;      // seconds from the start of the stream
    int64_t frames = -1;   // at most this many frames (-1: no limit)
    double duration = -1;  // seconds from start (-1: no limit)
    // A segment of the whole: start counts from the video's first frame
    // (not the container's start), and the output keeps the input's clock,
    // which the join copies. Otherwise the output's clock starts at the first
    // frame kept.
    bool segment = false;
    bool Whole() const { return start <= 0 && frames < 0 && duration < 0; }
};

// The longest start or duration taken, in seconds (about 31 years): any
// such time fits every clock a stream has, in microseconds and in frames.
constexpr double kMaxRangeSeconds = 1e9;

// Reads "12", "12.5", "1:02.5" or "1:00:02.5" as seconds. False for anything
// else (negative, empty, minutes or seconds of 60 or more after a colon).
bool ParseTime(const std::string &text, double *seconds);

// The range in frames of a stream of rate_num / rate_den frames a second:
// the first frame at or after start, and how many frames (-1: to the end).
// A frame belongs to the range when its time lies in [start, start + duration).
struct FrameWindow {
    int64_t first = 0;
    int64_t count = -1;
};
FrameWindow WindowOf(const FrameRange &range, int64_t rate_num, int64_t rate_den);

// The frame rate of a y4m header line (its F tag), 25:1 when it has none.
void Y4mRate(const std::string &header, int64_t *num, int64_t *den);

}  // namespace norbtool
