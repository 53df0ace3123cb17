// Dehaze on whole frames through the public interface: untouched pixels,
// repeatable output, geometries outside the filter's groups and a real clip
// against pinned hashes. The hashes come from the scalar kernels; the hash
// tests run once per kernel form this processor has.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "dehaze_reference.h"
#include "dehaze_rig.h"
#include "support/norb_test.h"
#include "support/forms.h"
#include "support/references.h"

namespace {
using dehazetest::Textured;
using norbtest::Frame;
using norbtest::Instance;
using norbtest::LogCapture;
using norbtest::WholeFrame;

TEST(DehazeFrameTest, NothingOutsideTheRegionChanges) {
    LogCapture log;
    // Row padding in every plane: it is read by the filter, never written.
    const Frame original = Textured(176, 144, 12, 192, 104);
    const NORB_Rect roi{32, 16, 64, 48};
    Frame f = original;
    Instance instance(f.Config());
    ProcessParam p = WholeFrame(NORB_FUNC_TYPE_DEHAZE, f);
    p.roi = roi;
    ASSERT_EQ(instance.Process(p, f), XERROR_NONE);
    for (int i = 0; i < 3; ++i) {
        const int32_t sh = i == 0 ? 0 : 1;
        bool changed_inside = false;
        for (int32_t r = 0; r < f.Height(i); ++r)
            for (int32_t c = 0; c < f.Stride(i); ++c) {
                const bool inside = r >= (roi.y >> sh) && r < ((roi.y + roi.height) >> sh) && c >= (roi.x >> sh) &&
                                    c < ((roi.x + roi.width) >> sh);
                if (inside)
                    changed_inside |= f.At(i, r, c) != original.At(i, r, c);
                else
                    ASSERT_EQ(f.At(i, r, c), original.At(i, r, c)) << "plane " << i << " at " << r << "," << c;
            }
        EXPECT_TRUE(changed_inside) << "plane " << i;
    }
}

// Planes of exactly stride x height bytes each, 16-byte aligned, so that the
// address sanitizer reports any byte touched outside them.
class ExactFrame {
public:
    ExactFrame(const InstanceConfig &config, uint32_t seed) : config_(config) {
        std::mt19937 gen(seed);
        for (int i = 0; i < 3; ++i) {
            bytes_[i] = static_cast<size_t>(config.stride[i]) * config.height[i];
            plane_[i] = static_cast<uint8_t *>(::operator new (bytes_[i], std::align_val_t{16}));
            for (size_t k = 0; k < bytes_[i]; ++k) plane_[i][k] = static_cast<uint8_t>(96 + (gen() >> 26));
        }
    }
    ~ExactFrame() {
        for (int i = 0; i < 3; ++i) ::operator delete (plane_[i], std::align_val_t{16});
    }
    ExactFrame(const ExactFrame &) = delete;
    ExactFrame &operator=(const ExactFrame &) = delete;

    FrameBuffer Buffer() const {
        FrameBuffer b{};
        b.color = NORB_COLOR_SPACE_YUV420P;
        for (int i = 0; i < 3; ++i) {
            b.ptr[i] = plane_[i];
            b.stride[i] = config_.stride[i];
            b.width[i] = config_.width[i];
            b.height[i] = config_.height[i];
        }
        return b;
    }
    std::vector<uint8_t> Bytes(int i) const { return std::vector<uint8_t>(plane_[i], plane_[i] + bytes_[i]); }
    // FNV-1a over every byte of every plane, padding included.
    uint64_t Hash() const {
        uint64_t h = 1469598103934665603ull;
        for (int i = 0; i < 3; ++i)
            for (size_t k = 0; k < bytes_[i]; ++k) {
                h ^= plane_[i][k];
                h *= 1099511628211ull;
            }
        return h;
    }

private:
    InstanceConfig config_;
    uint8_t *plane_[3];
    size_t bytes_[3];
};

// Luma strides that are not multiples of 8 and odd heights go through the
// kernels' general path: the whole frame is processed, every byte stays
// inside the host's planes and the row padding keeps its values.
TEST(DehazeFrameTest, GeometriesOutsideTheFilterGroupsHash) {
    norbtest::ForEachForm([&] {
        const InstanceConfig geometries[] = {
            {{180, 92, 92}, {176, 88, 88}, {145, 73, 73}},
            {{196, 100, 100}, {192, 96, 96}, {151, 76, 76}},
            {{184, 88, 88}, {176, 88, 88}, {144, 72, 72}},
            {{320, 160, 160}, {320, 160, 160}, {241, 121, 121}},
        };
        LogCapture log;
        for (const InstanceConfig &config : geometries) {
            ExactFrame frame(config, 17);
            const std::vector<uint8_t> before[3] = {frame.Bytes(0), frame.Bytes(1), frame.Bytes(2)};
            InstanceHandle *hd = nullptr;
            ASSERT_EQ(norbtest::OpenAt(&hd, &config), XERROR_NONE);
            ProcessParam p{};
            p.type = NORB_FUNC_TYPE_DEHAZE;
            p.roi = NORB_Rect{0, 0, config.width[0], config.height[0]};
            p.strength = 4;
            p.option = 4;
            const FrameBuffer b = frame.Buffer();
            EXPECT_EQ(NORB_Process(hd, &p, &b), XERROR_NONE);
            NORB_Release(&hd);
            for (int i = 0; i < 3; ++i) {
                const std::vector<uint8_t> after = frame.Bytes(i);
                for (int32_t r = 0; r < config.height[i]; ++r)
                    for (int32_t col = config.width[i]; col < config.stride[i]; ++col) {
                        const size_t k = static_cast<size_t>(r) * config.stride[i] + col;
                        ASSERT_EQ(after[k], before[i][k]) << "padding of plane " << i;
                    }
            }
            const std::string name = "geometry-" + std::to_string(config.width[0]) + "x" +
                                     std::to_string(config.height[0]) + "-stride" + std::to_string(config.stride[0]);
            EXPECT_TRUE(norbtest::MatchesReference("dehaze", name, frame.Hash()));
        }
    });
}

// ---------------------------------------------------------------------------
// A real clip: a tree through a window, hazy and bright.

double LumaSpread(const Frame &f) {
    double sum = 0, sq = 0;
    const std::vector<uint8_t> y = f.Pixels(0);
    for (uint8_t v : y) {
        sum += v;
        sq += static_cast<double>(v) * v;
    }
    const double mean = sum / y.size();
    return std::sqrt(sq / y.size() - mean * mean);
}

double ChromaDeviation(const Frame &f) {
    double sum = 0;
    size_t n = 0;
    for (int i = 1; i < 3; ++i)
        for (uint8_t v : f.Pixels(i)) {
            sum += std::fabs(static_cast<double>(v) - 128);
            ++n;
        }
    return sum / n;
}

TEST(DehazeFrameTest, RealClipEveryStrengthAndOptionHash) {
    norbtest::ForEachForm([&] {
        LogCapture log;
        const norbtest::Clip clip = norbtest::ReadY4m("tree-320x240-2f.y4m");
        ASSERT_EQ(clip.frames.size(), 2u);
        const Frame &original = clip.frames[0];
        Instance instance(original.Config());
        ASSERT_EQ(instance.init_result(), XERROR_NONE);
        for (int32_t strength = 1; strength <= 5; ++strength)
            for (int32_t option = 1; option <= 5; ++option) {
                Frame f = original;
                ASSERT_EQ(instance.Process(WholeFrame(NORB_FUNC_TYPE_DEHAZE, f, strength, option), f), XERROR_NONE);
                // The pinned values were taken only once the module agreed with
                // the model of the documented arithmetic; it still must.
                Frame expected = original;
                dehazetest::ReferenceDehaze(expected, NORB_Rect{0, 0, 320, 240}, static_cast<float>(strength),
                                            static_cast<float>(option * 2.0 / 5));
                EXPECT_TRUE(f == expected) << "strength " << strength << " option " << option;
                const std::string name = "tree-320x240-strength" + std::to_string(strength) + "-option" +
                                         std::to_string(option);
                EXPECT_TRUE(norbtest::MatchesReference("dehaze", name, norbtest::FrameHash(f)));
            }
    });
}

TEST(DehazeFrameTest, RealClipGainsContrastAndColour) {
    LogCapture log;
    const norbtest::Clip clip = norbtest::ReadY4m("tree-320x240-2f.y4m");
    ASSERT_EQ(clip.frames.size(), 2u);
    Instance instance(clip.frames[0].Config());
    ASSERT_EQ(instance.init_result(), XERROR_NONE);
    Frame first = clip.frames[0];
    ASSERT_EQ(instance.Process(WholeFrame(NORB_FUNC_TYPE_DEHAZE, first), first), XERROR_NONE);
    EXPECT_GT(LumaSpread(first), 1.2 * LumaSpread(clip.frames[0]));
    EXPECT_GT(ChromaDeviation(first), 1.5 * ChromaDeviation(clip.frames[0]));

    // Each frame is enhanced on its own: the second frame comes out as it
    // does from a fresh instance, and a repeated frame comes out the same.
    Frame second = clip.frames[1], again = clip.frames[1];
    ASSERT_EQ(instance.Process(WholeFrame(NORB_FUNC_TYPE_DEHAZE, second), second), XERROR_NONE);
    ASSERT_EQ(instance.Process(WholeFrame(NORB_FUNC_TYPE_DEHAZE, again), again), XERROR_NONE);
    EXPECT_TRUE(second == again);
    Instance fresh(clip.frames[1].Config());
    Frame alone = clip.frames[1];
    ASSERT_EQ(fresh.Process(WholeFrame(NORB_FUNC_TYPE_DEHAZE, alone), alone), XERROR_NONE);
    EXPECT_TRUE(second == alone);
}

}  // namespace
