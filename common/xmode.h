// norb's own modes: what a module's run is told besides its documented
// parameters, what it reports back, and the bounded history every own mode
// keeps between the frames of one scene.
#pragma once

#include <cstdint>

#include "norb.h"

// The own-mode part of a call, read off ProcessParam.option and video_mode.
struct XOwnMode {
    int32_t on;          // 1: option carried NORB_MODE_OWN; every field below is 0 otherwise
    int32_t level;       // the option's low 16 bits: the function's own setting (0: its default)
    int32_t full_range;  // 1: full-range planes; 0: limited range (luma 16..235, chroma 16..240)
    int32_t bt709;       // 1: BT.709 matrix; 0: BT.601
    int32_t video_mode;  // 0: a single picture (state restarts on every call); nonzero: a stream
};

inline XOwnMode xOwnModeOf(int32_t option, int32_t video_mode) {
    XOwnMode m{};
    if ((option & NORB_MODE_OWN) == 0) return m;
    m.on = 1;
    m.level = NORB_OWN_LEVEL(option);
    m.full_range = (option & NORB_RANGE_FULL) != 0 ? 1 : 0;
    m.bt709 = (option & NORB_MATRIX_BT709) != 0 ? 1 : 0;
    m.video_mode = video_mode;
    return m;
}

// The luma levels of black and white and the chroma levels' limits of a
// stream's range.
struct XRangeLevels {
    int32_t black;   // 16 or 0
    int32_t white;   // 235 or 255
    int32_t c_low;   // 16 or 0
    int32_t c_high;  // 240 or 255
};
inline XRangeLevels xRangeLevels(int32_t full_range) {
    return full_range != 0 ? XRangeLevels{0, 255, 0, 255} : XRangeLevels{16, 235, 16, 240};
}

// The own modes' gates: 0 at or before `from`, 1 at or past `to`, linear
// between (xLinearStep) or smooth, 3t^2 - 2t^3 (xSmoothStep); `from` above
// `to` makes a falling gate.
inline double xLinearStep(double x, double from, double to) {
    const double t = (x - from) / (to - from);
    return t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
}
inline double xSmoothStep(double x, double from, double to) {
    const double t = xLinearStep(x, from, to);
    return t * t * (3.0 - 2.0 * t);
}

// What one call did, as the module running it reports it. The front end
// resets it before every call (delay 0, acted 0, means -1).
struct XCallReport {
    int32_t delay;        // calls from a frame's submission to the call that hands it back
    int32_t acted;        // 1: the function changed the frame; 0: it left it as it was
    int32_t mean_before;  // mean luma of the region before and after the call, in 1/16
    int32_t mean_after;   // levels; -1 where the function measured none
};

inline void xCallReportReset(XCallReport *r) {
    r->delay = 0;
    r->acted = 0;
    r->mean_before = -1;
    r->mean_after = -1;
}

// What an own mode did with a frame, into a report that may be null (the
// module tests run without one); means in 1/16 levels, -1 for none.
inline void xCallReportActed(XCallReport *r, int32_t acted, int32_t mean_before, int32_t mean_after) {
    if (r == nullptr) return;
    r->acted = acted;
    r->mean_before = mean_before;
    r->mean_after = mean_after;
}

// The last Capacity per-frame estimates of the scene being shown, each of
// Fields values: the bounded state of an own mode. Restarted at a stream's
// start and at every cut; a mode's smoothed value is a function of what it
// holds alone, so two runs that saw the same last Capacity frames of a scene
// agree exactly.
template <int32_t Capacity, int32_t Fields>
struct XSceneWindow {
    int32_t count;  // estimates held, 0..Capacity
    int32_t next;   // slot the next estimate goes to
    double value[Capacity][Fields];

    void Restart() {
        count = 0;
        next = 0;
    }
    void Push(const double (&v)[Fields]) {
        for (int32_t f = 0; f < Fields; ++f) value[next][f] = v[f];
        next = next + 1 == Capacity ? 0 : next + 1;
        if (count < Capacity) ++count;
    }
    // Estimate i of those held, 0 the oldest.
    const double *At(int32_t i) const {
        int32_t slot = next - count + i;
        if (slot < 0) slot += Capacity;
        return value[slot];
    }
    // Mean of one field over the held estimates, summed oldest first; 0 when empty.
    double Mean(int32_t field) const {
        if (count == 0) return 0.0;
        double sum = 0.0;
        for (int32_t i = 0; i < count; ++i) sum += At(i)[field];
        return sum / count;
    }
};
