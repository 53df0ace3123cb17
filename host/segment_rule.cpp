#include "host/segment_rule.h"

#include "norb.h"

namespace norbhost {
namespace {

// The modes that keep state along a stream, one row each. An own mode's
// state depends on a bounded number of past frames (its documented window)
// and restarts at a scene cut, so a segment entered that many frames early
// gives the same bytes.
struct StatefulMode {
    int32_t type;
    bool own;  // option carries NORB_MODE_OWN
    SegmentRule rule;
};

const StatefulMode kStatefulModes[] = {
    {NORB_FUNC_TYPE_WB, true, {true, 16, 0, nullptr}},
    {NORB_FUNC_TYPE_HDR, true, {true, 24, 0, nullptr}},
    {NORB_FUNC_TYPE_DEHAZE, true, {true, 8, 0, nullptr}},
    {NORB_FUNC_TYPE_LOW_LIGHT, true, {true, 8, 0, nullptr}},
    // A frame of the own denoise mode depends on the 7 frames before it and
    // the 2 after it.
    {NORB_FUNC_TYPE_DENOISE, true, {true, 7, 2, nullptr}},
    {NORB_FUNC_TYPE_HDR,
     false,
     {false, 0, 0, "hdr's documented tone-mapping follows the whole stream (its schedules never settle)"}},
    // The ghost-free mode's frames came out the same after 26 to 31 frames
    // on the measured clips, but nothing bounds it: it stays whole.
    {NORB_FUNC_TYPE_DENOISE,
     false,
     {false, 0, 0, "the temporal denoise's noise estimate follows the whole stream (its state never settles)"}},
};

}  // namespace

SegmentRule SegmentRuleFor(int32_t type, int32_t option, int32_t video_mode) {
    if (video_mode == 0) return SegmentRule{true, 0, 0, nullptr};
    const bool own = (option & NORB_MODE_OWN) != 0;
    for (const StatefulMode &m : kStatefulModes)
        if (m.type == type && m.own == own) return m.rule;
    return SegmentRule{false, 0, 0, "this mode keeps state along the stream that no segment rule bounds"};
}

}  // namespace norbhost
