// White balance: the cast of near-grey samples removed inside the region,
// the refusals, and a real photograph.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/norb_test.h"
#include "support/forms.h"
#include "wb/wb_api.h"

namespace {
using norbtest::Frame;
using norbtest::Instance;
using norbtest::LogCapture;
using norbtest::WholeFrame;
using Texts = std::vector<std::string>;

void FillFrame(Frame &f, uint8_t y, uint8_t u, uint8_t v) {
    f.Fill(0, y);
    f.Fill(1, u);
    f.Fill(2, v);
}

TEST(WBTest, UniformFramesLeftAlone) {
    LogCapture log;
    struct Case {
        const char *name;
        uint8_t y, u, v;
    };
    // The first case has no cast to remove. The second has chroma 12 above and 28 below neutral,
    // but at luma 0 its samples do not count as near grey, so there is nothing to estimate a cast
    // from.
    const Case cases[] = {{"neutral chroma", 200, 128, 128}, {"all black", 0, 140, 100}};
    for (const Case &c : cases) {
        Frame f(176, 144);
        FillFrame(f, c.y, c.u, c.v);
        const Frame before = f;
        Instance instance(f.Config());
        EXPECT_EQ(instance.Process(WholeFrame(NORB_FUNC_TYPE_WB, f), f), XERROR_NONE) << c.name;
        EXPECT_TRUE(f == before) << c.name;
    }
}

TEST(WBTest, CastRemovedOnlyInsideTheRegion) {
    LogCapture log;
    Frame f(176, 144);
    // U is 10 above neutral throughout and V is neutral, so the correction to expect is exactly
    // -10 on U and none on V.
    FillFrame(f, 200, 138, 128);
    Instance instance(f.Config());
    ProcessParam p = WholeFrame(NORB_FUNC_TYPE_WB, f);
    // Each value is halved rounding down: 7 gives 3, 10 gives 5, 40 gives 20 and 21 gives 10.
    p.roi = NORB_Rect{7, 10, 40, 21};  // chroma region (3, 5, 20, 10)
    ASSERT_EQ(instance.Process(p, f), XERROR_NONE);
    for (int32_t r = 0; r < f.Height(1); ++r)
        for (int32_t c = 0; c < f.Width(1); ++c) {
            // The chroma region ends before row 5 + 10 and column 3 + 20. Samples outside it keep
            // their 138 although they show the same cast.
            const bool inside = r >= 5 && r < 15 && c >= 3 && c < 23;
            ASSERT_EQ(f.At(1, r, c), inside ? 128 : 138) << r << "," << c;
            ASSERT_EQ(f.At(2, r, c), 128);
        }
    EXPECT_EQ(f.Pixels(0), std::vector<uint8_t>(176 * 144, 200));
}

TEST(WBTest, CorrectionSaturates) {
    // Means U -10 and V +5 from a near-grey majority; two samples outside it
    // show the limits.
    LogCapture log;
    Frame f(176, 144);
    FillFrame(f, 200, 118, 133);
    f.At(1, 0, 0) = 250;
    f.At(2, 0, 1) = 3;
    // Make both special samples non-grey so they do not move the means.
    f.At(0, 0, 0) = 0;
    // Chroma column 1 goes with luma column 2, so this darkens the partner of the V sample set to
    // 3.
    f.At(0, 0, 2) = 0;
    Instance instance(f.Config());
    ASSERT_EQ(instance.Process(WholeFrame(NORB_FUNC_TYPE_WB, f), f), XERROR_NONE);
    // 250 + 10 would be 260 and stops at 255; below, 3 - 5 would be -2 and stops at 0. Ordinary
    // samples land on neutral: 118 + 10 and 133 - 5 are both 128.
    EXPECT_EQ(f.At(1, 0, 0), 255);
    EXPECT_EQ(f.At(2, 0, 1), 0);
    EXPECT_EQ(f.At(1, 5, 5), 128);
    EXPECT_EQ(f.At(2, 5, 5), 128);
}

TEST(WBTest, StatisticsIgnoreTheRegion) {
    LogCapture log;
    Frame base(176, 144);
    base.FillRandom(11);
    // Flat luma leaves the random chroma as the one thing that varies between samples.
    base.Fill(0, 180);
    // Each run starts from the same pixels with a new instance, so the region is the sole
    // difference between the results.
    auto run = [&](NORB_Rect roi) {
        Frame f = base;
        Instance instance(f.Config());
        ProcessParam p = WholeFrame(NORB_FUNC_TYPE_WB, f);
        p.roi = roi;
        EXPECT_EQ(instance.Process(p, f), XERROR_NONE);
        return f;
    };
    const Frame whole = run(NORB_Rect{0, 0, 176, 144});
    const Frame part = run(NORB_Rect{32, 16, 64, 48});
    // The loops cover the chroma half of the smaller region: columns 16 to 47 and rows 8 to 31. A
    // mean taken from the region alone would in general differ from the whole frame's and show up
    // here.
    for (int i = 1; i < 3; ++i)
        for (int32_t r = 8; r < 32; ++r)
            for (int32_t c = 16; c < 48; ++c) ASSERT_EQ(whole.At(i, r, c), part.At(i, r, c));
    // A region one pixel wide has chroma regions of width 0.
    EXPECT_TRUE(run(NORB_Rect{10, 10, 1, 50}) == base);
}

TEST(WBTest, RealPhotographLosesItsCast) {
    LogCapture log;
    norbtest::Clip clip = norbtest::ReadY4m("building-320x240.y4m");
    ASSERT_EQ(clip.frames.size(), 1u);
    Frame f = clip.frames[0];
    // Add a blue-ish cast, then measure the mean chroma before and after.
    for (int32_t r = 0; r < f.Height(1); ++r)
        for (int32_t c = 0; c < f.Width(1); ++c) {
            // Samples near a limit take less than the full 20 or 12, which is why the cast is
            // measured from the means below rather than assumed.
            f.At(1, r, c) = static_cast<uint8_t>(std::min(255, f.At(1, r, c) + 20));
            f.At(2, r, c) = static_cast<uint8_t>(std::max(0, f.At(2, r, c) - 12));
        }
    // Mean distance from neutral, so a plane filled with 128 gives 0.
    auto mean = [](const Frame &frame, int plane) {
        long sum = 0;
        for (uint8_t b : frame.Pixels(plane)) sum += b - 128;
        return static_cast<double>(sum) / (frame.Width(plane) * frame.Height(plane));
    };
    const Frame &original = clip.frames[0];
    // Measured before the run, which overwrites f. The original is the baseline because the
    // photograph has a mean colour of its own.
    const double u_cast = mean(f, 1) - mean(original, 1), v_cast = mean(f, 2) - mean(original, 2);
    Instance instance(f.Config());
    ASSERT_EQ(instance.Process(WholeFrame(NORB_FUNC_TYPE_WB, f), f), XERROR_NONE);
    // The façade is mostly grey: the added cast is largely taken out again.
    EXPECT_LT(std::abs(mean(f, 1) - mean(original, 1)), std::abs(u_cast) / 2);
    // If the V cast measured -12, the mean would have to come back to within 6 of the original.
    EXPECT_LT(std::abs(mean(f, 2) - mean(original, 2)), std::abs(v_cast) / 2);
    EXPECT_EQ(f.Pixels(0), clip.frames[0].Pixels(0));
}

// Module-level refusals of frames whose planes the run cannot use safely.
class WBModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = WBConfig{LogToFile, 1, 176, 144};
        // The module states how much memory it needs and the caller provides it. fix_ points into
        // block_, so block_ must not be resized after this.
        block_.resize(static_cast<size_t>(WB_MemSize(config_).fixed_size));
        fix_ = XMem{block_.data(), static_cast<int32_t>(block_.size())};
        api_ = WB_CreateModule(&config_, &fix_);
        ASSERT_NE(api_.handle, nullptr);
        frame_.FillRandom(5);
        // These matrices refer to the pixels of frame_ itself, so a write by the module shows up
        // when a test compares frame_.
        y_ = xPlaneMat(frame_.Plane(0), 176, 144, 176);
        u_ = xPlaneMat(frame_.Plane(1), 88, 72, 88);
        v_ = xPlaneMat(frame_.Plane(2), 88, 72, 88);
        // An empty dynamic block is accepted; what the run refuses is a null pointer to the XMem.
        dyn_ = XMem{nullptr, 0};
        // param_ keeps the addresses of y_, u_ and v_, and a copy of it still points at these
        // members. A test that changes a matrix has to redirect the pointers as well.
        param_ = WBParam{NORB_Rect{0, 0, 176, 144},      &y_,        &u_,    &v_, &dyn_,
                         &norbtest::CurrentKernels().wb, XOwnMode{}, nullptr};
        log_.Clear();
    }
    LogCapture log_;
    WBConfig config_{};
    std::vector<uint8_t> block_;
    XMem fix_{}, dyn_{};
    XAPI api_{};
    Frame frame_{176, 144};
    XMat y_{}, u_{}, v_{};
    WBParam param_{};
};

TEST_F(WBModuleTest, RefusalsInOrder) {
    struct Case {
        const char *name;
        // Lambdas without captures convert to this plain function pointer; they change the copies
        // handed to them, not the fixture.
        void (*edit)(WBParam &, XMat &, XMat &, XMat &);
        Texts texts;
    };
    // Each case breaks one condition and expects that single text in the log. The sizes sit just
    // past the limit: 89 columns of U against (176 + 1) / 2 = 88, 71 rows of V against 72 of U. In
    // the last case the halved region needs 88 columns and U has 80.
    const Case cases[] = {
        {"no dynamic block",
         [](WBParam &p, XMat &, XMat &, XMat &) { p.dynamic_mem = nullptr; },
         {"param->dynamic_mem != ((void *)0)"}},
        {"no luma", [](WBParam &p, XMat &, XMat &, XMat &) { p.img_y = nullptr; }, {"param->img_y != ((void *)0)"}},
        {"no U", [](WBParam &p, XMat &, XMat &, XMat &) { p.img_u = nullptr; }, {"param->img_u != ((void *)0)"}},
        {"no V", [](WBParam &p, XMat &, XMat &, XMat &) { p.img_v = nullptr; }, {"param->img_v != ((void *)0)"}},
        {"luma width", [](WBParam &, XMat &y, XMat &, XMat &) { y.cols = 172; }, {"width == param->img_y->cols"}},
        {"luma height", [](WBParam &, XMat &y, XMat &, XMat &) { y.rows = 140; }, {"height == param->img_y->rows"}},
        {"null U pixels",
         [](WBParam &, XMat &, XMat &u, XMat &) { u.data.ptr = nullptr; },
         {"param->img_y->data.ptr && param->img_u->data.ptr && param->img_v->data.ptr"}},
        {"U wider than half the luma",
         [](WBParam &, XMat &, XMat &u, XMat &) { u.cols = 89; },
         {"param->img_u->cols <= (width + 1) / 2 && param->img_u->rows <= (height + 1) / 2"}},
        {"V smaller than U",
         [](WBParam &, XMat &, XMat &, XMat &v) { v.rows = 71; },
         {"param->img_v->cols >= param->img_u->cols && param->img_v->rows >= param->img_u->rows"}},
        {"chroma cannot hold the halved region",
         [](WBParam &, XMat &, XMat &u, XMat &v) { u.cols = v.cols = 80; },
         {"(roi->x >> 1) + (roi->width >> 1) <= param->img_u->cols && "
          "(roi->y >> 1) + (roi->height >> 1) <= param->img_u->rows"}},
    };
    const Frame original = frame_;
    for (const Case &c : cases) {
        // New copies in each round keep one case's edit from reaching the next.
        WBParam p = param_;
        XMat y = y_, u = u_, v = v_;
        // Points p at the local matrices; otherwise the run would read the fixture's and miss the
        // edits to y, u and v.
        p.img_y = p.img_y ? &y : nullptr;
        p.img_u = p.img_u ? &u : nullptr;
        p.img_v = p.img_v ? &v : nullptr;
        c.edit(p, y, u, v);
        log_.Clear();
        EXPECT_EQ(api_.run(&api_, &p), XERROR_PARAM) << c.name;
        EXPECT_EQ(log_.Conditions(), c.texts) << c.name;
        // A refused run must leave the pixels as they were.
        EXPECT_TRUE(frame_ == original) << c.name;
    }
}

TEST_F(WBModuleTest, FloorAndCeilHalfChromaOfOddHeightsBothWork) {
    // Half of 143 is 72 rounded up and 71 rounded down. The region's 143 >> 1 = 71 chroma rows fit
    // in either.
    for (int32_t rows : {72, 71}) {
        WBParam p = param_;
        XMat y = xPlaneMat(frame_.Plane(0), 176, 143, 176);
        XMat u = u_, v = v_;
        u.rows = v.rows = rows;
        p.img_y = &y;
        p.img_u = &u;
        p.img_v = &v;
        p.roi.height = 143;
        // The fixture's module was created for height 144 and would refuse 143 luma rows, so this
        // test creates its own.
        WBConfig config{LogToFile, 1, 176, 143};
        std::vector<uint8_t> block(static_cast<size_t>(WB_MemSize(config).fixed_size));
        XMem fix{block.data(), static_cast<int32_t>(block.size())};
        XAPI api = WB_CreateModule(&config, &fix);
        EXPECT_EQ(api.run(&api, &p), XERROR_NONE) << rows;
    }
}
}  // namespace
