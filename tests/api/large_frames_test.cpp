// Frames beyond 1080p up to the library's largest, 3840 x 2160 (UHD),
// 4096 x 2160 (DCI 4K) and 7680 x 4320 (8K UHD), in every function: each
// runs there, its best kernel form gives the scalar form's bytes, and a
// region at the frame's far corner is enhanced there and nowhere else. A few
// frames each, from a real clip mirrored out to the size with a colour cast
// and seeded noise; the frames pan, so that temporal denoise sees motion.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "api/api_internal.h"
#include "support/forms.h"
#include "support/norb_test.h"

namespace {
using norbtest::Frame;

struct Size {
    int32_t width, height;
};
void PrintTo(const Size &s, std::ostream *os) { *os << s.width << "x" << s.height; }
const Size kSizes[] = {{3840, 2160}, {4096, 2160}, {7680, 4320}};

struct Setting {
    const char *name;
    int32_t type, video_mode, option;
    int32_t frames;  // calls; the temporal paths hand back the frame before
};
const Setting kSettings[] = {
    {"wb", NORB_FUNC_TYPE_WB, 0, 0, 1},
    {"hdr always", NORB_FUNC_TYPE_HDR, 2, 1, 2},
    {"dehaze", NORB_FUNC_TYPE_DEHAZE, 0, 3, 1},
    {"lowlight", NORB_FUNC_TYPE_LOW_LIGHT, 0, 0, 1},
    {"denoise spatial", NORB_FUNC_TYPE_DENOISE, 0, 0, 1},
    {"denoise temporal", NORB_FUNC_TYPE_DENOISE, 2, 1, 3},
    {"denoise classic", NORB_FUNC_TYPE_DENOISE, 2, 0, 3},
};

// Frame k of the stream: the clip's first frame mirrored out to w x h,
// panned by 6 pixels a frame, with a colour cast and noise of 0..15.
Frame StreamFrame(const Frame &source, Size s, int32_t k) {
    Frame f(s.width, s.height);
    std::minstd_rand gen(static_cast<uint32_t>(101 + k));
    const int32_t shift = 6 * k;
    auto mirror = [](int32_t v, int32_t n) {
        const int32_t m = v % (2 * n);
        return m < n ? m : 2 * n - 1 - m;
    };
    const int32_t cast[3] = {-8, 10, -6};
    for (int i = 0; i < 3; ++i) {
        const int32_t scale = i == 0 ? 1 : 2;
        for (int32_t r = 0; r < f.Height(i); ++r) {
            const uint8_t *src = source.Plane(i) + static_cast<size_t>(mirror(r, source.Height(i))) * source.Stride(i);
            uint8_t *dst = f.Plane(i) + static_cast<size_t>(r) * f.Stride(i);
            for (int32_t c = 0; c < f.Width(i); ++c) {
                const int32_t v = src[mirror(c + shift / scale, source.Width(i))] + cast[i] +
                                  static_cast<int32_t>((gen() >> 8) & 15);
                dst[c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
    return f;
}

// What one instance made of the stream: every output's hash and the last output.
struct Stream {
    std::vector<uint64_t> hashes;
    Frame last;
};

// The setting's frames through one instance of `form` over `roi`.
Stream RunStream(const Setting &s, const std::vector<Frame> &inputs, SimdForm form, const NORB_Rect &roi) {
    Stream out;
    InstanceHandle *hd = nullptr;
    InstanceConfig config = inputs[0].Config();
    const uint32_t opened = NorbInitAtForm(&hd, &config, form);
    EXPECT_EQ(opened, XERROR_NONE);
    if (opened != XERROR_NONE) return out;
    for (int32_t k = 0; k < s.frames; ++k) {
        out.last = inputs[static_cast<size_t>(k)];
        ProcessParam p = norbtest::WholeFrame(s.type, out.last, 3, s.option, s.video_mode);
        p.roi = roi;
        FrameBuffer b = out.last.Buffer();
        EXPECT_EQ(NORB_Process(hd, &p, &b), XERROR_NONE) << "frame " << k;
        out.hashes.push_back(norbtest::FrameHash(out.last));
    }
    EXPECT_EQ(NORB_Release(&hd), XERROR_NONE);
    return out;
}

// The input the output of the last call stands for: the temporal paths hand
// back the frame before.
const Frame &LastSource(const Setting &s, const std::vector<Frame> &inputs) {
    const bool delayed = s.type == NORB_FUNC_TYPE_DENOISE && s.video_mode != 0;
    return inputs[static_cast<size_t>(s.frames - (delayed ? 2 : 1))];
}

// Samples of `out` that differ from `in` inside and outside the rectangle
// (x, y, w, h) of plane i.
struct Changes {
    int64_t inside = 0, outside = 0;
};
void CountChanges(const Frame &in, const Frame &out, int i, const NORB_Rect &r, Changes *c) {
    const size_t cols = static_cast<size_t>(in.Width(i));
    for (int32_t row = 0; row < in.Height(i); ++row) {
        const uint8_t *a = in.Plane(i) + static_cast<size_t>(row) * in.Stride(i);
        const uint8_t *b = out.Plane(i) + static_cast<size_t>(row) * out.Stride(i);
        if (std::memcmp(a, b, cols) == 0) continue;
        const bool rows_inside = row >= r.y && row < r.y + r.height;
        for (size_t col = 0; col < cols; ++col) {
            if (a[col] == b[col]) continue;
            const bool inside = rows_inside && col >= static_cast<size_t>(r.x) &&
                                col < static_cast<size_t>(r.x + r.width);
            ++(inside ? c->inside : c->outside);
        }
    }
}

class LargeFramesTest : public ::testing::TestWithParam<Size> {};

TEST_P(LargeFramesTest, EveryFunctionMatchesTheScalarFormAndReachesTheFarCorner) {
    const Size size = GetParam();
    const norbtest::Clip clip = norbtest::ReadY4m("building-320x240.y4m");
    ASSERT_FALSE(clip.frames.empty());
    norbtest::LogCapture log;
    std::vector<Frame> inputs;
    for (int32_t k = 0; k < 3; ++k) inputs.push_back(StreamFrame(clip.frames[0], size, k));
    const NORB_Rect whole{0, 0, size.width, size.height};
    // A 16-aligned region against the bottom right corner (dehaze rounds to 16).
    const NORB_Rect corner{size.width - 256, size.height - 160, 256, 160};
    const SimdForm best = norbtest::RunnableForms().back();
    const NORB_Rect chroma_corner{corner.x / 2, corner.y / 2, corner.width / 2, corner.height / 2};
    auto changes = [&](const Frame &source, const Frame &out) {
        Changes c;
        for (int i = 0; i < 3; ++i) CountChanges(source, out, i, i == 0 ? corner : chroma_corner, &c);
        return c;
    };
    for (const Setting &s : kSettings) {
        SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(size.width) + "x" + std::to_string(size.height));
        const Frame &source = LastSource(s, inputs);
        {
            const Stream scalar = RunStream(s, inputs, SimdForm::kScalar, whole);
            EXPECT_GT(changes(source, scalar.last).inside, 0) << "the whole frame's far corner is enhanced";
            const Stream vector = RunStream(s, inputs, best, whole);
            EXPECT_EQ(scalar.hashes, vector.hashes) << SimdFormName(best) << " against scalar";
        }
        const Stream cornered = RunStream(s, inputs, best, corner);
        const Changes c = changes(source, cornered.last);
        EXPECT_GT(c.inside, 0) << "the region at the far corner is enhanced";
        EXPECT_EQ(c.outside, 0) << "nothing outside the region changes";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeFramesTest, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<Size> &info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
