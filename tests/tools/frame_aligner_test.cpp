// The temporal-denoise realignment against a stand-in for the denoise
// module's history rule: the first two frames pass unchanged; from the third
// call on, when the frame held from the call before is noisy (level above 3)
// the call hands that frame back filtered, otherwise it hands back its own
// frame unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/frame_aligner.h"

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
    norbtool::FrameAligner aligner(kBytes);
    FakeTemporalDenoise module;
    std::vector<Emitted> out;
    const auto emit = [&](const uint8_t *f) {
        out.push_back({IndexOf(f), Filtered(f)});
        return true;
    };
    std::vector<uint8_t> buf;
    for (size_t i = 0; i < pattern.size(); ++i) {
        buf = MakeFrame(static_cast<int>(i), pattern[i] == 'n' ? 9 : 1);
        aligner.Submit(buf.data());
        const bool previous = module.Process(buf.data());
        EXPECT_TRUE(aligner.Returned(buf.data(), previous, emit));
    }
    if (aligner.PrepareFlush(buf.data())) {
        const bool previous = module.Process(buf.data());
        EXPECT_TRUE(aligner.Returned(buf.data(), previous, emit));
    }
    EXPECT_FALSE(aligner.PrepareFlush(buf.data())) << "one flush empties the aligner";
    return out;
}

// One pattern letter per frame: 'n' noisy (level 9), 'c' clean (level 1).
TEST(FrameAligner, OneOutputPerInputInOrderEachTheEnhancementOfItsOwnFrame) {
    const char *patterns[] = {
        "c", "n", "cc", "nn", "nc", "cn",  // shorter than the module's two-frame history
        "cccccc", "nnnnnn",                 // no switch
        "cccnnnnccc",                       // into filtering (a frame repeated) and out (one dropped)
        "nnnccnnnnc", "ncncncnc", "cncncncn",  // a switch at every frame
        "ccccn", "nnnnc",                   // a switch on the last frame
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

TEST(FrameAligner, FlagOnTheFirstFrameIsTakenAsItsOwnFrame) {
    norbtool::FrameAligner aligner(kBytes);
    std::vector<int> out;
    const auto emit = [&](const uint8_t *f) {
        out.push_back(IndexOf(f));
        return true;
    };
    std::vector<uint8_t> buf = MakeFrame(0, 9);
    aligner.Submit(buf.data());
    EXPECT_TRUE(aligner.Returned(buf.data(), true, emit));
    ASSERT_TRUE(aligner.PrepareFlush(buf.data()));
    EXPECT_TRUE(aligner.Returned(buf.data(), false, emit));
    EXPECT_EQ(out, std::vector<int>{0});
}

TEST(FrameAligner, StopsWhenTheReceiverRefuses) {
    norbtool::FrameAligner aligner(kBytes);
    const auto refuse = [](const uint8_t *) { return false; };
    std::vector<uint8_t> buf = MakeFrame(0, 1);
    aligner.Submit(buf.data());
    EXPECT_TRUE(aligner.Returned(buf.data(), false, refuse)) << "nothing final yet";
    buf = MakeFrame(1, 1);
    aligner.Submit(buf.data());
    EXPECT_FALSE(aligner.Returned(buf.data(), false, refuse));
    EXPECT_EQ(aligner.emitted(), 1);
}

// A stage that hands each frame back `delay` calls late, marked filtered,
// and leaves the planes as submitted on the first `delay` calls: streams of
// every length come out whole and in order, the repeats at the end included.
TEST(DelayAligner, OneOutputPerInputInOrderWithTheStagesDelay) {
    for (int32_t delay : {0, 1, 2, 3}) {
        for (int frames = 1; frames <= 7; ++frames) {
            SCOPED_TRACE("delay " + std::to_string(delay) + ", " + std::to_string(frames) + " frames");
            norbtool::DelayAligner aligner(kBytes);
            std::vector<std::vector<uint8_t>> submitted;
            std::vector<Emitted> out;
            const auto emit = [&](const uint8_t *f) {
                out.push_back({IndexOf(f), Filtered(f)});
                return true;
            };
            const auto call = [&](std::vector<uint8_t> *buf) {
                submitted.push_back(*buf);
                if (submitted.size() > static_cast<size_t>(delay)) {
                    *buf = submitted[submitted.size() - 1 - delay];
                    (*buf)[3] = 1;
                }
                EXPECT_TRUE(aligner.Returned(buf->data(), delay, emit));
            };
            std::vector<uint8_t> buf;
            for (int i = 0; i < frames; ++i) {
                buf = MakeFrame(i, 9);
                aligner.Submit(buf.data());
                call(&buf);
            }
            int repeats = 0;
            while (aligner.PrepareFlush(buf.data())) {
                EXPECT_EQ(IndexOf(buf.data()), frames - 1) << "a repeat is the last input";
                call(&buf);
                ++repeats;
            }
            EXPECT_EQ(repeats, delay);
            ASSERT_EQ(out.size(), static_cast<size_t>(frames));
            for (int i = 0; i < frames; ++i) {
                EXPECT_EQ(out[i].index, i);
                EXPECT_TRUE(out[i].filtered) << "the stage's output, not a frame it left as submitted";
            }
        }
    }
}

}  // namespace
