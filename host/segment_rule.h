// Where a stream may be cut into segments that, each run on an instance of
// its own, give the same bytes as the whole stream in one run: the number
// of frames a segment is entered early (its warm-up, enhanced and dropped)
// and read past its last frame (its look-ahead), per function and mode.
// The one place that knows them: the tool's segment plan and every other
// host that splits a stream take them from here.
#pragma once

#include <cstdint>

namespace norbhost {

struct SegmentRule {
    bool splittable = false;
    int32_t warm_up = 0;              // frames before a segment's first that its state needs
    int32_t look_ahead = 0;           // frames after its last that its last frames need
    const char *why_whole = nullptr;  // when not splittable: why, in the user's terms
};

// The rule for calls of function type with option and video_mode (the
// ProcessParam values a host streams with). A call of video_mode 0 keeps no
// state: a stream of them splits anywhere.
SegmentRule SegmentRuleFor(int32_t type, int32_t option, int32_t video_mode);

}  // namespace norbhost
