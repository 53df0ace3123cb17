// The temporal-denoise realignment against a stand-in for the denoise
// module's history rule: the first two frames pass unchanged; from the third
// call on, when the frame held from the call before is noisy (level above 3)
// the call hands that frame back filtered, otherwise it hands back its own
// frame unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/frame_aligner.h"

namespace {

// A frame: its position in the stream, its noise level and a "filtered" mark.
constexpr size_t kBytes = 4;
std::vector<uint8_t> MakeFrame(int index, int noise) {
    return {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(noise), 0};
}
int IndexOf(const uint8_t *f) { return f[0] | (f[1] << 8); }
bool Filtered(const uint8_t *f) { return f[3] != 0; }

class FakeTemporalDenoise {
public:
    // Processes buf in place; returns whether it now holds the previous frame.
    bool Process(uint8_t *buf) {
        ++frame_count_;
        if (frame_count_ == 1) {
            std::memcpy(prior_, buf, kBytes);
            return false;
        }
        if (frame_count_ == 2) {
            std::memcpy(cur_, buf, kBytes);
            return false;
        }
        if (cur_[2] <= 3) {
            std::memcpy(prior_, cur_, kBytes);
            std::memcpy(cur_, buf, kBytes);
            return false;
        }
        uint8_t out[kBytes];
        std::memcpy(out, cur_, kBytes);
        out[3] = 1;
        std::memcpy(prior_, out, kBytes);
        std::memcpy(cur_, buf, kBytes);
        std::memcpy(buf, out, kBytes);
        return true;
    }

private:
    int frame_count_ = 0;
    uint8_t cur_[kBytes] = {};
    uint8_t prior_[kBytes] = {};
};

struct Emitted {
    int index;
    bool filtered;
};

std::vector<Emitted> RunStream(const std::string &pattern) {
    norbhost::FrameAligner aligner(kBytes);
    FakeTemporalDenoise module;
    std::vector<Emitted> out;
    std::vector<uint8_t> buf;
    const auto emit = [&](const uint8_t *f, bool in_buf) {
        EXPECT_EQ(in_buf, f == buf.data()) << "what the aligner says of the frame it emits";
        out.push_back({IndexOf(f), Filtered(f)});
        return true;
    };
    for (size_t i = 0; i < pattern.size(); ++i) {
        buf = MakeFrame(static_cast<int>(i), pattern[i] == 'n' ? 9 : 1);
        aligner.Submit(buf.data());
        const int32_t delay = module.Process(buf.data()) ? 1 : 0;
        EXPECT_TRUE(aligner.Returned(buf.data(), delay, emit));
    }
    if (aligner.PrepareFlush(buf.data())) {
        const int32_t delay = module.Process(buf.data()) ? 1 : 0;
        EXPECT_TRUE(aligner.Returned(buf.data(), delay, emit));
    }
    EXPECT_FALSE(aligner.PrepareFlush(buf.data())) << "one flush empties the aligner";
    return out;
}

// One pattern letter per frame: 'n' noisy (level 9), 'c' clean (level 1).
TEST(FrameAligner, OneOutputPerInputInOrderEachTheEnhancementOfItsOwnFrame) {
    const char *patterns[] = {
        "c",          "n",        "cc",       "nn", "nc", "cn",  // shorter than the module's two-frame history
        "cccccc",     "nnnnnn",                                  // no switch
        "cccnnnnccc",                          // into filtering (a frame repeated) and out (one dropped)
        "nnnccnnnnc", "ncncncnc", "cncncncn",  // a switch at every frame
        "ccccn",      "nnnnc",                 // a switch on the last frame
    };
    for (const std::string pattern : patterns) {
        SCOPED_TRACE("pattern " + pattern);
        const std::vector<Emitted> out = RunStream(pattern);
        ASSERT_EQ(out.size(), pattern.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].index, static_cast<int>(i)) << "output " << i;
            // The module filters every noisy frame but the first of the stream
            // (it only ever serves as the prior frame).
            EXPECT_EQ(out[i].filtered, i > 0 && pattern[i] == 'n') << "output " << i;
        }
    }
}

TEST(FrameAligner, DelayOnTheFirstFrameIsTakenAsItsOwnFrame) {
    norbhost::FrameAligner aligner(kBytes);
    std::vector<int> out;
    const auto emit = [&](const uint8_t *f, bool) {
        out.push_back(IndexOf(f));
        return true;
    };
    std::vector<uint8_t> buf = MakeFrame(0, 9);
    aligner.Submit(buf.data());
    EXPECT_TRUE(aligner.Returned(buf.data(), 1, emit));
    ASSERT_TRUE(aligner.PrepareFlush(buf.data()));
    EXPECT_TRUE(aligner.Returned(buf.data(), 0, emit));
    EXPECT_EQ(out, std::vector<int>{0});
}

TEST(FrameAligner, StopsWhenTheReceiverRefuses) {
    norbhost::FrameAligner aligner(kBytes);
    const auto refuse = [](const uint8_t *, bool) { return false; };
    std::vector<uint8_t> buf = MakeFrame(0, 1);
    aligner.Submit(buf.data());
    EXPECT_TRUE(aligner.Returned(buf.data(), 0, refuse)) << "nothing final yet";
    buf = MakeFrame(1, 1);
    aligner.Submit(buf.data());
    EXPECT_FALSE(aligner.Returned(buf.data(), 0, refuse));
    EXPECT_EQ(aligner.emitted(), 1);
}

// A stage that hands back frames up to two calls late, by a schedule of
// delays: each call marks what it hands back with its own number. Frame i is
// the last call's that handed it back, or its input when none did.
TEST(FrameAligner, RealignsByTheDelayCountUpToTheMostDelay) {
    struct Case {
        const char *name;
        std::vector<int32_t> delays;  // per call, the flush calls last
        std::vector<int> from_call;   // per output frame: the call it came from, -1 its input
    };
    const Case cases[] = {
        {"no delay", {0, 0, 0, 0, 0, 0}, {0, 1, 2, 3}},
        {"two calls late from the third call", {0, 0, 2, 2, 2, 2}, {2, 3, 4, 5}},
        // Frame 1 is never handed back; frame 3's flush call hands back a copy.
        {"into and out of the delay", {0, 1, 2, 0, 2, 1}, {2, -1, 4, 3}},
        {"a delay past the start", {2, 2, 2, 2, 2, 2}, {2, 3, 4, 5}},
    };
    constexpr int kFrames = 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        norbhost::FrameAligner aligner(kBytes, 2);
        std::vector<std::vector<uint8_t>> out;
        const auto emit = [&](const uint8_t *f, bool) {
            out.emplace_back(f, f + kBytes);
            return true;
        };
        std::vector<std::vector<uint8_t>> inputs;
        std::vector<uint8_t> buf;
        size_t call = 0;
        // The stage: call k hands back input k - delay (never before the
        // first), marked with k + 1.
        const auto process = [&](int32_t delay) {
            const int64_t k = static_cast<int64_t>(call);
            const int64_t j = std::max<int64_t>(k - delay, 0);
            buf = j < static_cast<int64_t>(inputs.size()) ? inputs[static_cast<size_t>(j)] : inputs.back();
            buf[3] = static_cast<uint8_t>(k + 1);
            ++call;
        };
        for (int i = 0; i < kFrames; ++i) {
            buf = MakeFrame(i, 0);
            inputs.push_back(buf);
            aligner.Submit(buf.data());
            const int32_t delay = c.delays[call];
            process(delay);
            EXPECT_TRUE(aligner.Returned(buf.data(), delay, emit));
        }
        while (aligner.PrepareFlush(buf.data())) {
            ASSERT_LT(call, c.delays.size()) << "more flush calls than the schedule has";
            inputs.push_back(buf);
            const int32_t delay = c.delays[call];
            process(delay);
            EXPECT_TRUE(aligner.Returned(buf.data(), delay, emit));
        }
        ASSERT_EQ(out.size(), static_cast<size_t>(kFrames));
        for (int i = 0; i < kFrames; ++i) {
            EXPECT_EQ(IndexOf(out[i].data()), i) << "output " << i;
            EXPECT_EQ(static_cast<int>(out[i][3]) - 1, c.from_call[i]) << "output " << i;
        }
    }
}

}  // namespace
