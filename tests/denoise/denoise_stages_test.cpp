// The denoise stages on small hand-computed cases: noise estimate, motion
// mask, temporal filter with its correction, non-local means and the
// bilateral filter, with their weight tables.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "denoise_rig.h"

namespace {
// The denoise kernels of the form under test.
const DenoiseKernels *Kernels() { return &norbtest::CurrentKernels().denoise; }
using denoisetest::Image;
using denoisetest::Scratch;

// 0 / a checkerboard over rows [0, rows_on); the rest is 0.
Image Checkerboard(int32_t rows, int32_t cols, uint8_t a, int32_t rows_on) {
    Image img(rows, cols, 0);
    for (int32_t r = 0; r < rows_on; ++r)
        for (int32_t c = 0; c < cols; ++c) img.at(r, c) = ((r + c) & 1) ? a : 0;
    return img;
}

// ---------------------------------------------------------------------------
// EstimateNoise

TEST(EstimateNoiseTest, ConstantImageHasNoNoise) {
    Image img(144, 176, 77);
    EXPECT_EQ(EstimateNoise(Kernels(), img.mat()), 0);
}

TEST(EstimateNoiseTest, ImpulseByHand) {
    // One pixel of 100 on 0 in a 10 x 10 image: the Laplacians around it are
    // 400, four times -200 and four times 100, so S = 360000 over
    // 36 * 8 * 8 = 2304 terms: sqrt(156.25) = 12.5, truncated to 12.
    Image img(10, 10, 0);
    img.at(5, 5) = 100;
    EXPECT_EQ(EstimateNoise(Kernels(), img.mat()), 12);
}

TEST(EstimateNoiseTest, CheckerboardGivesFourThirdsOfItsAmplitude) {
    // Every Laplacian of a 0 / a checkerboard is +-8a: sigma = 8a / 6.
    EXPECT_EQ(EstimateNoise(Kernels(), Checkerboard(144, 176, 3, 144).mat()), 4);
    EXPECT_EQ(EstimateNoise(Kernels(), Checkerboard(144, 176, 2, 144).mat()), 2);
    EXPECT_EQ(EstimateNoise(Kernels(), Checkerboard(144, 176, 30, 144).mat()), 40);
    // Three quarters of the rows: sigma^2 about 12, sigma 3.
    EXPECT_EQ(EstimateNoise(Kernels(), Checkerboard(144, 176, 3, 108).mat()), 3);
}

TEST(EstimateNoiseTest, SizeMultiplier) {
    struct Case {
        int32_t rows, cols, multiplier;
    };
    const Case cases[] = {{288, 352, 1}, {480, 640, 3}, {576, 704, 5}, {1080, 1920, 9},
                          {144, 400, 2}, {144, 399, 1}, {299, 176, 1}, {300, 176, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(DenoiseNoiseMultiplier(c.rows, c.cols), c.multiplier) << c.rows << "x" << c.cols;
    // The multiplier scales the truncated sigma: 4 on 640 x 480 gives 12.
    EXPECT_EQ(EstimateNoise(Kernels(), Checkerboard(480, 640, 3, 480).mat()), 12);
    EXPECT_EQ(EstimateNoise(Kernels(), Checkerboard(144, 400, 3, 144).mat()), 8);
}

TEST(EstimateNoiseTest, StepIsIgnoredBeyondTheColumns) {
    Image img(20, 24, 0, 40, 255);
    img.at(5, 5) = 100;
    Image same(20, 24, 0);
    same.at(5, 5) = 100;
    EXPECT_EQ(EstimateNoise(Kernels(), img.mat()), EstimateNoise(Kernels(), same.mat()));
}

// EstimateNoiseLevels: EstimateNoise's level over any size (whole tiles,
// columns and rows beyond them, no whole tile at all, a step with slack),
// and the flat level of the tiles, per pixel (at most the whole level over
// the size multiplier).
TEST(EstimateNoiseLevelsTest, NoiseIsEstimateNoiseAndFlatReadsTheFlatTiles) {
    struct Case {
        int32_t rows, cols, step;
    };
    const Case cases[] = {{10, 10, 10}, {33, 40, 40}, {34, 34, 34}, {144, 176, 176}, {145, 179, 200}, {480, 640, 640}};
    denoisetest::Lcg rng(5);
    for (const Case &c : cases) {
        Image img(c.rows, c.cols, 0, c.step, 255);
        for (int32_t r = 0; r < c.rows; ++r)
            for (int32_t col = 0; col < c.cols; ++col) img.at(r, col) = static_cast<uint8_t>(100 + rng.Next() % 9);
        Scratch scratch(1 << 16);
        const DenoiseNoiseLevels levels = EstimateNoiseLevels(Kernels(), img.mat(), scratch.mem());
        EXPECT_TRUE(scratch.Whole());
        EXPECT_EQ(levels.noise, EstimateNoise(Kernels(), img.mat())) << c.rows << "x" << c.cols;
        EXPECT_LE(levels.flat, levels.noise / DenoiseNoiseMultiplier(c.rows, c.cols)) << c.rows << "x" << c.cols;
    }
    // An even checkerboard: every tile reads the same. With the lower 72 of
    // 144 rows flat, a quarter of the 4 x 5 tiles are flat, more than the
    // tenth percentile needs.
    Scratch scratch(1 << 16);
    const DenoiseNoiseLevels even = EstimateNoiseLevels(Kernels(), Checkerboard(144, 176, 3, 144).mat(), scratch.mem());
    EXPECT_EQ(even.noise, 4);
    EXPECT_EQ(even.flat, 4);
    const Image half = Checkerboard(144, 176, 30, 72);
    const DenoiseNoiseLevels textured = EstimateNoiseLevels(Kernels(), half.mat(), scratch.mem());
    EXPECT_EQ(textured.noise, EstimateNoise(Kernels(), half.mat()));
    EXPECT_GT(textured.noise, 20);
    EXPECT_EQ(textured.flat, 0);
}

// ---------------------------------------------------------------------------
// MoveDetect_Fixed

struct MaskRun {
    Image mask;
    explicit MaskRun(const Image &cur, const Image &next, int32_t noise) : mask(next.rows(), next.cols(), 0xA5) {
        Scratch scratch(1 << 16);
        MoveDetect_Fixed(Kernels(), mask.mat(), cur.mat(), next.mat(), noise, scratch.mem());
        EXPECT_TRUE(scratch.Whole());
    }
    int32_t Count(uint8_t v) const {
        int32_t n = 0;
        for (int32_t r = 0; r < mask.rows(); ++r)
            for (int32_t c = 0; c < mask.cols(); ++c) n += mask.at(r, c) == v;
        return n;
    }
};

TEST(MoveDetectTest, ThresholdExampleFiveAndSixLevels) {
    // Noise 4: T = 60000. A uniform change of 5 levels gives E = 9 * 80^2 =
    // 57600 (static), 6 levels give 82944 (moving).
    EXPECT_EQ(DenoiseMotionThreshold(4), 60000);
    EXPECT_EQ(DenoiseMotionThreshold(0), 1200000);
    Image cur(24, 24, 100);
    {
        MaskRun run(cur, Image(24, 24, 105), 4);
        EXPECT_EQ(run.Count(0), 24 * 24);
    }
    {
        MaskRun run(cur, Image(24, 24, 106), 4);
        // Inner blocks 1..4 of 6 x 6: rows and columns 4..19.
        EXPECT_EQ(run.Count(255), 16 * 16);
        for (int32_t r = 0; r < 24; ++r)
            for (int32_t c = 0; c < 24; ++c) {
                const bool inner = r >= 4 && r < 20 && c >= 4 && c < 20;
                ASSERT_EQ(run.mask.at(r, c), inner ? 255 : 0) << r << "," << c;
            }
    }
}

TEST(MoveDetectTest, IdenticalFramesAreStaticAtEveryNoiseLevel) {
    Image cur(32, 40, 0);
    denoisetest::Lcg rng(7);
    for (int32_t r = 0; r < 32; ++r)
        for (int32_t c = 0; c < 40; ++c) cur.at(r, c) = static_cast<uint8_t>(rng.Next());
    for (int32_t noise : {0, 4, 100}) {
        MaskRun run(cur, cur, noise);
        EXPECT_EQ(run.Count(0), 32 * 40) << noise;
    }
}

// A 24 x 28 image of 50 whose block (2, 2) of 6 x 7 blocks is 70, and the
// mask that a change of that block gives: 20 levels make diff^2 = 320^2 =
// 102400 > 60000 (noise 4) for every block whose 3 x 3 neighbourhood holds it.
Image WithBlockChanged() {
    Image img(24, 28, 50);
    for (int32_t r = 8; r < 12; ++r)
        for (int32_t c = 8; c < 12; ++c) img.at(r, c) = 70;
    return img;
}
void ExpectNeighbourhoodOfTheChangedBlock(const Image &mask, uint8_t moving_value = 255) {
    for (int32_t r = 0; r < 24; ++r)
        for (int32_t c = 0; c < 28; ++c) {
            const bool moving = r >= 4 && r < 16 && c >= 4 && c < 16;
            ASSERT_EQ(mask.at(r, c), moving ? moving_value : 0) << r << "," << c;
        }
}

TEST(MoveDetectTest, OneChangedBlockMarksItsNeighbourhood) {
    ExpectNeighbourhoodOfTheChangedBlock(MaskRun(Image(24, 28, 50), WithBlockChanged(), 4).mask);
}

TEST(MoveDetectTest, RowsAndColumnsBeyondTheGridAreStatic) {
    // 26 x 23: rows 24, 25 and columns 20..22 belong to no block; they and
    // the outermost ring of blocks read as static, never as left-over bytes.
    Image cur(26, 23, 0);
    Image next(26, 23, 200);
    MaskRun run(cur, next, 4);
    for (int32_t r = 0; r < 26; ++r)
        for (int32_t c = 0; c < 23; ++c) {
            const bool inner = r >= 4 && r < 20 && c >= 4 && c < 16;
            ASSERT_EQ(run.mask.at(r, c), inner ? 255 : 0) << r << "," << c;
        }
    // A grid of fewer than 3 block rows has no inner block at all.
    MaskRun thin(Image(11, 40, 0), Image(11, 40, 200), 4);
    EXPECT_EQ(thin.Count(0), 11 * 40);
}

// ---------------------------------------------------------------------------
// MoveDetect_GhostFree

// The ghost-free mask of a pixel noise level sigma, whose threshold is the
// classic mask's of the level kDenoiseMotionSigmas * sigma.
struct GhostFreeRun {
    Image mask;
    bool cut = false;
    GhostFreeRun(const Image &prior, const Image &cur, const Image &next, int32_t sigma)
        : mask(next.rows(), next.cols(), 0xA5) {
        Scratch scratch(1 << 16);
        cut = MoveDetect_GhostFree(Kernels(), mask.mat(), prior.mat(), cur.mat(), next.mat(), sigma, scratch.mem());
        EXPECT_TRUE(scratch.Whole());
    }
};

// Sets the 4 x 4 blocks of block columns `cols` (every block row) to v.
void FillBlockColumns(Image *img, std::initializer_list<int32_t> cols, uint8_t v) {
    for (int32_t bc : cols)
        for (int32_t r = 0; r < img->rows(); ++r)
            for (int32_t c = 4 * bc; c < 4 * bc + 4; ++c) img->at(r, c) = v;
}

TEST(MoveDetectGhostFreeTest, PriorLikeCurGivesTheClassicMask) {
    Image cur(32, 40, 0);
    denoisetest::Lcg rng(9);
    for (int32_t r = 0; r < 32; ++r)
        for (int32_t c = 0; c < 40; ++c) cur.at(r, c) = static_cast<uint8_t>(rng.Next());
    Image next = cur;
    for (int32_t r = 12; r < 16; ++r)
        for (int32_t c = 20; c < 24; ++c) next.at(r, c) = static_cast<uint8_t>(next.at(r, c) ^ 0x80);
    Image prior(32, 40, 0, 48);  // the same pixels at another step
    for (int32_t r = 0; r < 32; ++r)
        for (int32_t c = 0; c < 40; ++c) prior.at(r, c) = cur.at(r, c);
    for (int32_t sigma : {0, 2, 50}) {
        const MaskRun classic(cur, next, kDenoiseMotionSigmas * sigma);
        const GhostFreeRun run(prior, cur, next, sigma);
        EXPECT_FALSE(run.cut);
        EXPECT_EQ(run.mask.bytes(), classic.mask.bytes()) << sigma;
    }
}

TEST(MoveDetectGhostFreeTest, ABlockGoneSinceThePriorMarksItsNeighbourhood) {
    // cur and next agree, and the classic mask is static; the prior's block
    // (2, 2) differs, so the blocks around it, the ones a change towards
    // next would make moving, are filtered with next instead of the prior.
    const Image cur(24, 28, 50);
    EXPECT_EQ(MaskRun(cur, cur, 4).Count(0), 24 * 28);
    const GhostFreeRun run(WithBlockChanged(), cur, cur, 2);
    EXPECT_FALSE(run.cut);
    ExpectNeighbourhoodOfTheChangedBlock(run.mask, kDenoiseMaskNext);
    // A block moving against both neighbours is moving (255).
    const GhostFreeRun both(WithBlockChanged(), cur, WithBlockChanged(), 2);
    ExpectNeighbourhoodOfTheChangedBlock(both.mask);
}

TEST(MoveDetectGhostFreeTest, MoreThanHalfTheStillBlocksDifferentFromThePriorIsACut) {
    // 3 x 10 blocks (13 x 42 pixels: a row and two columns beyond the grid)
    // have 8 inner blocks; a changed block column of the prior moves the
    // inner blocks beside it. Columns 1..3 move inner blocks 1..4, half of
    // them: no cut. Column 4 as well moves five: a cut, and then every pixel
    // of the mask not moving against next is filtered with next, the ring
    // and those beyond the grid included.
    Image cur(13, 42, 60);
    Image half(13, 42, 60);
    FillBlockColumns(&half, {1, 2, 3}, 90);
    const GhostFreeRun some(half, cur, cur, 2);
    EXPECT_FALSE(some.cut);
    for (int32_t c = 0; c < 42; ++c) ASSERT_EQ(some.mask.at(6, c), c >= 4 && c < 20 ? kDenoiseMaskNext : 0) << c;
    Image more = half;
    FillBlockColumns(&more, {4}, 90);
    const GhostFreeRun cut(more, cur, cur, 2);
    EXPECT_TRUE(cut.cut);
    for (int32_t r = 0; r < 13; ++r)
        for (int32_t c = 0; c < 42; ++c) ASSERT_EQ(cut.mask.at(r, c), kDenoiseMaskNext) << r << "," << c;
    // At a cut, blocks moving against next stay moving.
    Image next = cur;
    FillBlockColumns(&next, {8}, 90);
    const GhostFreeRun cut_moving(more, cur, next, 2);
    EXPECT_TRUE(cut_moving.cut);
    for (int32_t c = 0; c < 42; ++c)
        ASSERT_EQ(cut_moving.mask.at(6, c), c >= 28 && c < 36 ? 255 : kDenoiseMaskNext) << c;
    // Only a change from the prior counts towards a cut: the same change
    // towards next is ordinary motion.
    const GhostFreeRun towards_next(cur, cur, more, 2);
    EXPECT_FALSE(towards_next.cut);
    EXPECT_EQ(towards_next.mask.bytes(), MaskRun(cur, more, 4).mask.bytes());
    // Nor does a change from the prior that goes on towards next (a pan):
    // those blocks move, and of the still ones none differs from the prior.
    const GhostFreeRun pan(more, cur, more, 2);
    EXPECT_FALSE(pan.cut);
    EXPECT_EQ(pan.mask.bytes(), MaskRun(cur, more, 4).mask.bytes());
}

// ---------------------------------------------------------------------------
// TemporalCorrection and TemporalDenoise

// The correction at (i, j), as the scalar temporal row computes it.
int32_t CorrectionAt(int32_t i, int32_t j, Image &cur, Image &prior, Image &next) {
    DenoiseTemporalRow row{};
    row.prior = &prior.at(i, 0);
    row.cur = &cur.at(i, 0);
    row.cur_step = cur.mat()->step;
    row.next = &next.at(i, 0);
    row.next_step = next.mat()->step;
    return TemporalCorrection(&row, j);
}

TEST(TemporalCorrectionTest, HandComputedTerms) {
    struct Case {
        uint8_t prior, cur, next;
        int32_t correction;
    };
    // a = b = c everywhere: each term is (2p - 2c) / 20 truncated.
    const Case cases[] = {
        {125, 100, 100, 10},  // the example: 25 above gives 2 per term
        {75, 100, 100, -10},  // -2.5 truncates toward zero
        {255, 0, 0, 125},     // 32 * 510 / 640 = 25.5
        {100, 110, 100, 0},   // (32 * -10) / (4 * 100 + 640) = 0
        {0, 200, 100, 0},     // (32 * -300) / (40000 + 640) = -0.236 -> 0
    };
    for (const Case &c : cases) {
        Image prior(3, 3, c.prior), cur(3, 3, c.cur), next(3, 3, c.next);
        EXPECT_EQ(CorrectionAt(1, 1, cur, prior, next), c.correction)
            << int(c.prior) << " " << int(c.cur) << " " << int(c.next);
    }
}

TEST(TemporalCorrectionTest, PairsCurrentWithOppositeNext) {
    // Only next's pixel left of the centre differs: it pairs with cur's
    // pixel right of the centre, offset (0, +1). p = 100, a = 100, b = 60:
    // (32 * 40) / (4 * 1600 + 640) = 0; with p = 140: (32 * 120) / 7040 = 0;
    // p = 250: (32 * 340) / 7040 = 1. The four equal pairs give
    // (32 * 300) / 640 = 15 each.
    Image prior(3, 3, 250), cur(3, 3, 100), next(3, 3, 100);
    next.at(1, 0) = 60;
    EXPECT_EQ(CorrectionAt(1, 1, cur, prior, next), 4 * 15 + 1);
    // The same difference on next's right side pairs with cur's left pixel.
    Image next2(3, 3, 100);
    next2.at(1, 2) = 60;
    EXPECT_EQ(CorrectionAt(1, 1, cur, prior, next2), 4 * 15 + 1);
}

// The filtered interior of a frame whose images are each constant.
struct TemporalRun {
    Image out;
    TemporalRun(const Image &mask, const Image &prior, const Image &cur, const Image &next, XRect roi, float w,
                DenoiseLimits limits = DenoiseLimits{0, 255})
        : out(cur.rows(), cur.cols(), 0xA5) {
        TemporalDenoise(Kernels(), mask.mat(), prior.mat(), &roi, cur.mat(), next.mat(), out.mat(), w, limits);
    }
};

TEST(TemporalDenoiseTest, GhostFreeLimitsChooseBetweenPriorNextAndCur) {
    // Constant frames, w = 0.6: the blend with the prior is
    // 0.6 * prior + 0.4 * cur - 5 * ((32 * (2 * prior - cur - next)) / (4 * (cur - next)^2 + 640)).
    struct Case {
        const char *what;
        uint8_t mask, prior, cur, next;
        DenoiseLimits limits;
        uint8_t out;
    };
    const Case cases[] = {
        {"next-marked, next within its limit: the rounded mean", kDenoiseMaskNext, 0, 100, 107, {7, 255}, 104},
        {"next-marked, next beyond its limit: cur", kDenoiseMaskNext, 0, 100, 108, {7, 255}, 100},
        {"static, prior within its limit: the blend", 0, 110, 100, 100, {7, 10}, 101},
        {"static, prior beyond its limit: the mean with next", 0, 111, 100, 103, {7, 10}, 102},
        {"static, prior and next beyond their limits: cur", 0, 111, 100, 120, {7, 10}, 100},
        {"moving: cur whatever the limits", 255, 0, 100, 100, {255, 0}, 100},
        {"the classic limits: every static pixel blends", 0, 0, 255, 255, {0, 255}, 226},
    };
    const XRect roi{0, 0, 6, 6};
    for (const Case &c : cases) {
        const TemporalRun run(Image(6, 6, c.mask), Image(6, 6, c.prior), Image(6, 6, c.cur), Image(6, 6, c.next), roi,
                              DenoiseTemporalWeight(1), c.limits);
        EXPECT_EQ(run.out.at(2, 3), c.out) << c.what;
    }
    EXPECT_EQ(GhostFreeLimits(3).next, kDenoiseNextSigmas * 3);
    EXPECT_EQ(GhostFreeLimits(3).prior, kDenoisePriorSigmas * 3);
    EXPECT_EQ(GhostFreeLimits(60).prior, 255);
}

TEST(TemporalDenoiseTest, EqualConstantFramesStayForEveryWeight) {
    for (int32_t lamda = 1; lamda <= 5; ++lamda) {
        for (uint8_t c : {0, 1, 97, 254, 255}) {
            Image k(8, 8, c);
            TemporalRun run(Image(8, 8, 0), k, k, k, XRect{0, 0, 8, 8}, DenoiseTemporalWeight(lamda));
            for (int32_t r = 1; r < 7; ++r)
                for (int32_t col = 1; col < 7; ++col) ASSERT_EQ(run.out.at(r, col), c) << lamda << " " << int(c);
        }
    }
}

TEST(TemporalDenoiseTest, BlendByHand) {
    // w = 0.6, prior 200, cur = next = 100: 0.6 * 200 + 0.4 * 100 = 160,
    // correction 5 * ((32 * 200) / 640) = 50: 110. With w = 1.0 (lamda 5)
    // the pixel is the prior value less the correction: 150.
    EXPECT_EQ(DenoiseTemporalWeight(1), 0.6f);
    EXPECT_EQ(DenoiseTemporalWeight(5), 1.0f);
    const Image prior(6, 6, 200), cur(6, 6, 100);
    const XRect roi{0, 0, 6, 6};
    EXPECT_EQ(TemporalRun(Image(6, 6, 0), prior, cur, cur, roi, DenoiseTemporalWeight(1)).out.at(2, 2), 110);
    EXPECT_EQ(TemporalRun(Image(6, 6, 0), prior, cur, cur, roi, DenoiseTemporalWeight(5)).out.at(2, 2), 150);
    // w = 0.7f = 0.69999998807..., beta = 1 - w = 0.30000001192...: the
    // blend in double is 169.9999988..., less 50 truncates to 119, not 120.
    EXPECT_EQ(TemporalRun(Image(6, 6, 0), prior, cur, cur, roi, DenoiseTemporalWeight(2)).out.at(2, 2), 119);
}

TEST(TemporalDenoiseTest, ExtremesStayInRange) {
    // The blend less the correction never leaves 0..255: the extremes come
    // out as 0 and 255 exactly.
    const XRect roi{0, 0, 6, 6};
    for (int32_t lamda = 1; lamda <= 5; ++lamda) {
        const float w = DenoiseTemporalWeight(lamda);
        EXPECT_EQ(
            TemporalRun(Image(6, 6, 0), Image(6, 6, 255), Image(6, 6, 255), Image(6, 6, 255), roi, w).out.at(3, 3),
            255);
        EXPECT_EQ(TemporalRun(Image(6, 6, 0), Image(6, 6, 0), Image(6, 6, 0), Image(6, 6, 0), roi, w).out.at(3, 3), 0);
    }
}

TEST(TemporalDenoiseTest, MovingPixelsTakeCurAndOnlyTheInteriorIsWritten) {
    Image mask(8, 10, 0);
    mask.at(3, 4) = 255;
    mask.at(3, 5) = 254;  // only exactly 255 is moving
    Image prior(8, 10, 200), cur(8, 10, 100);
    for (int32_t c = 0; c < 10; ++c) cur.at(3, c) = static_cast<uint8_t>(90 + c);
    TemporalRun run(mask, prior, cur, cur, XRect{2, 1, 6, 5}, DenoiseTemporalWeight(1));
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 0; c < 10; ++c) {
            const bool interior = r >= 2 && r <= 4 && c >= 3 && c <= 6;
            if (!interior) {
                ASSERT_EQ(run.out.at(r, c), 0xA5) << r << "," << c;
            } else if (r == 3 && c == 4) {
                EXPECT_EQ(run.out.at(r, c), 94);
            }
        }
    EXPECT_NE(run.out.at(3, 5), 95);
}

TEST(TemporalDenoiseTest, RegionWithoutInteriorWritesNothingButLogs) {
    norbtest::LogCapture log;
    xSetLog(LogToFile, 4);
    for (XRect roi : {XRect{0, 0, 2, 8}, XRect{0, 0, 8, 2}, XRect{3, 3, 0, 0}, XRect{7, 7, 1, 1}}) {
        log.Clear();
        const Image k(8, 8, 9);
        TemporalRun run(Image(8, 8, 0), k, k, k, roi, DenoiseTemporalWeight(1));
        EXPECT_EQ(run.out.bytes(), Image(8, 8, 0xA5).bytes());
        const std::string text = log.Text();
        EXPECT_NE(text.find("(beta = 0.400000)"), std::string::npos);
        EXPECT_NE(text.find("(after TemporalDenoise) in func (TemporalDenoise)"), std::string::npos);
    }
    xSetLog(LogToFile, 1);
}

TEST(TemporalDenoiseTest, MessagesInOrder) {
    norbtest::LogCapture log;
    xSetLog(LogToFile, 4);
    const Image k(8, 12, 9);
    Image mask(8, 12, 0);
    const XRect roi{2, 3, 5, 4};
    TemporalRun run(mask, k, k, k, roi, DenoiseTemporalWeight(5));
    xSetLog(LogToFile, 1);
    auto address = [](const XMat *m, int32_t row) {
        char text[64];
        std::snprintf(text, sizeof(text), "%x",
                      static_cast<unsigned int>((reinterpret_cast<uintptr_t>(m->data.ptr) +
                                                 static_cast<uintptr_t>(row) * static_cast<uintptr_t>(m->step)) &
                                                0xFFFFFFFFu));
        return std::string(text);
    };
    const std::vector<std::string> expect = {
        "(beta = 0.000000)",
        "(x = 2 y = 3 wd = 5 ht = 4)",
        "(wd = 12 ht = 8)",
        "(ptr_prior address " + address(k.mat(), 4) + ")",
        "(ptr_cur address " + address(k.mat(), 4) + ")",
        "(ptr_next address " + address(k.mat(), 4) + ")",
        "(ptr_patchtable address " + address(mask.mat(), 4) + ")",
        "(ptr_out address " + address(run.out.mat(), 4) + ")",
        "(after TemporalDenoise) in func (TemporalDenoise), file (denoise/denoise_maincall.cpp)",
    };
    const std::string text = log.Text();
    size_t at = 0;
    for (const std::string &e : expect) {
        const size_t found = text.find(e, at);
        ASSERT_NE(found, std::string::npos) << e << "\n" << text;
        at = found + e.size();
    }
}

// Single-precision division can stand in for the integer division of a
// correction term: over every numerator and divisor the term can have,
// trunc(float(n) / float(d)) is the truncated integer quotient.
TEST(TemporalCorrectionTest, FloatQuotientIsExactOverTheWholeRange) {
    for (int32_t diff = 0; diff <= 255; ++diff) {
        const int32_t d = 4 * diff * diff + 640;
        for (int32_t s = -510; s <= 510; ++s) {
            const int32_t n = 32 * s;
            const int32_t q = static_cast<int32_t>(static_cast<float>(n) / static_cast<float>(d));
            ASSERT_EQ(q, n / d) << n << " / " << d;
        }
    }
}

// ---------------------------------------------------------------------------
// Weight tables

TEST(NlmWeightTest, TellingRows) {
    struct Row {
        int32_t h;
        int32_t w[6];
        int32_t first_zero;  // 256: none
    };
    const Row rows[] = {
        {1, {100000, 36787, 13533, 4978, 1831, 673}, 12},
        {2, {100000, 60653, 36787, 22313, 13533, 8208}, 24},
        {10, {100000, 90483, 81873, 74081, 67032, 60653}, 116},
        {35, {100000, 97183, 94445, 91785, 89200, 86687}, 256},
    };
    for (const Row &r : rows) {
        const int32_t *w = NlmWeightRow(r.h);
        for (int32_t d = 0; d < 6; ++d) EXPECT_EQ(w[d], r.w[d]) << r.h << " " << d;
        int32_t first_zero = 256;
        for (int32_t d = 255; d >= 0; --d)
            if (w[d] == 0) first_zero = d;
        EXPECT_EQ(first_zero, r.first_zero) << r.h;
    }
    EXPECT_EQ(NlmWeightRow(35)[255], 68);
}

TEST(NlmWeightTest, StrengthsAboveThirtyFiveFollowTheSameLaw) {
    EXPECT_EQ(NlmWeightRow(36)[1], 97260);
    EXPECT_EQ(NlmWeightRow(50)[100], 13533);
    EXPECT_EQ(NlmWeightRow(100)[255], 7808);
    EXPECT_EQ(NlmWeightRow(100)[0], 100000);
}

TEST(NlmWeightTest, EveryEntryIsFarFromAnIntegerBoundary) {
    // The table is floor(100000 * exp(-d / h)) on every platform only if no
    // product lies within the rounding of exp of an integer: check every
    // entry against the exact law in extended precision.
    for (int32_t h = 1; h <= kNlmStrengthMax; ++h) {
        const int32_t *w = NlmWeightRow(h);
        for (int32_t d = 0; d < 256; ++d) {
            const long double exact = 100000.0L * std::exp(-static_cast<long double>(d) / h);
            ASSERT_EQ(w[d], static_cast<int32_t>(std::floor(exact))) << h << " " << d;
            if (d == 0) continue;
            // The vector non-local means takes the largest weight of a
            // window as the weight of its smallest distance.
            ASSERT_LE(w[d], w[d - 1]) << h << " " << d;
            const long double frac = exact - std::floor(exact);
            if (w[d] > 0 || exact > 1e-6L) {
                ASSERT_GT(frac, 1e-6L) << h << " " << d;
                ASSERT_LT(frac, 1 - 1e-6L) << h << " " << d;
            }
        }
    }
}

TEST(NlmWeightTest, StrengthOfNoiseLevels) {
    struct Case {
        int32_t noise, h;
    };
    const Case cases[] = {{0, 1},  {3, 1},    {4, 1},    {6, 1},    {7, 2},     {9, 2},     {10, 3},
                          {13, 3}, {119, 35}, {120, 36}, {333, 99}, {334, 100}, {1000, 100}};
    for (const Case &c : cases) EXPECT_EQ(NlmStrength(c.noise), c.h) << c.noise;
    for (int32_t noise = 4; noise < 400; ++noise) {
        const int32_t h = (3 * noise) / 10;
        ASSERT_EQ(NlmStrength(noise), h < 1 ? 1 : (h > 100 ? 100 : h)) << noise;
    }
}

TEST(BilateralTableTest, TablesFollowTheirFormulas) {
    for (int32_t dy = -2; dy <= 2; ++dy)
        for (int32_t dx = -2; dx <= 2; ++dx)
            EXPECT_EQ(kBilateralSpace[dy + 2][dx + 2],
                      static_cast<uint16_t>(std::floor(32.0 * std::exp(-(dx * dx + dy * dy) / 40.0))));
    for (int32_t d = 0; d < 256; ++d)
        EXPECT_EQ(kBilateralRange[d], static_cast<uint16_t>(std::floor(16384.0 * std::exp(-d * d / 200.0)))) << d;
    EXPECT_EQ(kBilateralRange[10], 9937);
    EXPECT_EQ(kBilateralRange[20], 2217);
    EXPECT_EQ(kBilateralRange[30], 182);
    EXPECT_EQ(kBilateralRange[44], 1);
    EXPECT_EQ(kBilateralRange[45], 0);
}

// ---------------------------------------------------------------------------
// PatchDistance, NlmPixel, NlmSmooth_Fixed

int32_t PatchDistanceAt(Image &img, int32_t ni, int32_t nj, int32_t ci, int32_t cj) {
    return PatchDistance(&img.at(ni, nj), &img.at(ci, cj), img.mat()->step);
}
// NlmPixel at (i, j) with the weights of the noise level's strength.
void NlmPixelAt(Image &img, int32_t i, int32_t j, int32_t noise) {
    NlmPixel(&img.at(i, j), img.mat()->step, NlmWeightRow(NlmStrength(noise)));
}

TEST(NlmTest, PatchDistanceIsTheMeanAbsoluteDifference) {
    Image img(6, 6, 10);
    img.at(2, 2) = 19;
    // Patch at (2, 2) against (3, 3): both hold the 19, at different places.
    EXPECT_EQ(PatchDistanceAt(img, 3, 3, 2, 2), 18 / 9);
    img.at(2, 3) = 250;
    img.at(2, 4) = 250;
    // (2, 2) against (2, 3): row 2 compares 10|19, 19|250 and 250|250, the
    // other rows are equal: 240 / 9 = 26.
    EXPECT_EQ(PatchDistanceAt(img, 2, 3, 2, 2), 26);
}

TEST(NlmTest, BumpAtStrengthOneByHand) {
    // 7 x 7 of 10 with 19 at the centre, noise 4 (strength 1). The eight
    // nearest neighbours' patches hold the bump elsewhere (distance 18 / 9 =
    // 2, weight 13533), the sixteen others not at all (9 / 9 = 1, weight
    // 36787). (10 * (8 * 13533 + 16 * 36787) + 36787 * 19) /
    // (8 * 13533 + 16 * 36787 + 36787) = 7667513 / 733643 = 10.45.
    Image img(7, 7, 10);
    img.at(3, 3) = 19;
    NlmPixelAt(img, 3, 3, 4);
    EXPECT_EQ(img.at(3, 3), 10);
    // A bump of 50 at noise 25 (strength 7): distances 80/9 = 8 and 40/9 = 4.
    Image img2(7, 7, 10);
    img2.at(3, 3) = 50;
    NlmPixelAt(img2, 3, 3, 25);
    const int32_t *w = NlmWeightRow(7);
    const int32_t near = w[8], far = w[4];
    const int32_t expect = (10 * (8 * near + 16 * far) + far * 50) / (8 * near + 16 * far + far);
    EXPECT_EQ(img2.at(3, 3), expect);
    // 0.3 * 25 = 7.5 -> 7: weights 31890 and 56471, 14410110 / 1215127.
    EXPECT_EQ(near, 31890);
    EXPECT_EQ(far, 56471);
    EXPECT_EQ(expect, 11);
}

TEST(NlmTest, FlatAreaStays) {
    Image img(12, 12, 77);
    Image mask(12, 12, 255);
    const XRect roi{0, 0, 12, 12};
    NlmSmooth_Fixed(Kernels(), &roi, img.mat(), 40, mask.mat());
    EXPECT_EQ(img.bytes(), Image(12, 12, 77).bytes());
}

TEST(NlmTest, DistantPatchesAtStrengthOneLeaveThePixel) {
    // A 3 x 3 block of 200 on 0: every neighbour patch differs from the
    // centre's by a mean of 66 or more, so every weight of strength 1 is 0.
    Image img(9, 9, 0);
    for (int32_t r = 3; r <= 5; ++r)
        for (int32_t c = 3; c <= 5; ++c) img.at(r, c) = 200;
    const Image before(img);
    NlmPixelAt(img, 4, 4, 4);
    EXPECT_EQ(img.bytes(), before.bytes());
}

TEST(NlmTest, OnlyMarkedInteriorPixelsChangeInScanOrder) {
    denoisetest::Lcg rng(3);
    Image img(16, 16, 0);
    for (int32_t r = 0; r < 16; ++r)
        for (int32_t c = 0; c < 16; ++c) img.at(r, c) = static_cast<uint8_t>(100 + rng.Noise(30));
    Image mask(16, 16, 0);
    for (int32_t r = 4; r < 12; ++r)
        for (int32_t c = 4; c < 8; ++c) mask.at(r, c) = 255;
    // The expectation: NlmPixel on each marked pixel in scan order.
    Image expect(img);
    for (int32_t r = 4; r < 12; ++r)
        for (int32_t c = 4; c < 8; ++c) NlmPixelAt(expect, r, c, 20);
    const XRect roi{0, 0, 16, 16};
    NlmSmooth_Fixed(Kernels(), &roi, img.mat(), 20, mask.mat());
    EXPECT_EQ(img.bytes(), expect.bytes());
    // A mask that marks nothing leaves the image as it was.
    Image untouched(expect);
    NlmSmooth_Fixed(Kernels(), &roi, untouched.mat(), 20, Image(16, 16, 0).mat());
    EXPECT_EQ(untouched.bytes(), expect.bytes());
}

TEST(NlmTest, MarkedPixelsNearTheEdgeNeverReadOutside) {
    // A mask marking every pixel: those within 3 of the image's edge, whose
    // window would leave the image, keep their values.
    Image img(10, 10, 0);
    denoisetest::Lcg rng(5);
    for (int32_t r = 0; r < 10; ++r)
        for (int32_t c = 0; c < 10; ++c) img.at(r, c) = static_cast<uint8_t>(rng.Next());
    const Image before(img);
    const XRect roi{0, 0, 10, 10};
    NlmSmooth_Fixed(Kernels(), &roi, img.mat(), 40, Image(10, 10, 255).mat());
    for (int32_t r = 0; r < 10; ++r)
        for (int32_t c = 0; c < 10; ++c)
            if (r < 3 || r >= 7 || c < 3 || c >= 7) {
                ASSERT_EQ(img.at(r, c), before.at(r, c)) << r << "," << c;
            }
}

// ---------------------------------------------------------------------------
// BilateralSmooth_Fixed

void Bilateral(Image &img) {
    Scratch scratch(static_cast<size_t>(img.rows()) * img.cols() + 256);
    BilateralSmooth_Fixed(Kernels(), img.mat(), scratch.mem());
    EXPECT_TRUE(scratch.Whole());
}

TEST(BilateralTest, CentreByHand) {
    // 5 x 5 of 100 with 120 at the centre: range weight 2217 for the 24
    // others (d = 20), 16384 for the centre; spatial weights sum to 716.
    // (100 * 684 * 2217 + 120 * 32 * 16384) / (684 * 2217 + 32 * 16384) =
    // 214557360 / 2040716 = 105.1.
    Image img(5, 5, 100);
    img.at(2, 2) = 120;
    Bilateral(img);
    EXPECT_EQ(img.at(2, 2), 105);
    Image img2(5, 5, 100);
    img2.at(2, 2) = 110;  // d = 10: 737362480 / 7321196 = 100.7
    Bilateral(img2);
    EXPECT_EQ(img2.at(2, 2), 100);
    // Only the centre of a 5 x 5 matrix is filtered.
    for (int32_t r = 0; r < 5; ++r)
        for (int32_t c = 0; c < 5; ++c)
            if (r != 2 || c != 2) {
                EXPECT_EQ(img.at(r, c), 100);
            }
}

TEST(BilateralTest, FlatAreaAndFortyFiveLevelEdgeStay) {
    Image flat(9, 11, 33);
    Bilateral(flat);
    EXPECT_EQ(flat.bytes(), Image(9, 11, 33).bytes());
    Image edge(9, 12, 100);
    for (int32_t r = 0; r < 9; ++r)
        for (int32_t c = 6; c < 12; ++c) edge.at(r, c) = 145;
    const Image before(edge);
    Bilateral(edge);
    EXPECT_EQ(edge.bytes(), before.bytes());
    // A 20-level edge is blurred on its near side.
    Image soft(9, 12, 100);
    for (int32_t r = 0; r < 9; ++r)
        for (int32_t c = 6; c < 12; ++c) soft.at(r, c) = 120;
    Bilateral(soft);
    EXPECT_GT(soft.at(4, 5), 100);
    EXPECT_LT(soft.at(4, 6), 120);
}

TEST(BilateralTest, BorderKeptAndSmallMatricesUnchanged) {
    denoisetest::Lcg rng(11);
    Image img(9, 10, 0, 16);
    for (int32_t r = 0; r < 9; ++r)
        for (int32_t c = 0; c < 10; ++c) img.at(r, c) = static_cast<uint8_t>(100 + rng.Noise(20));
    const Image before(img);
    Bilateral(img);
    for (int32_t r = 0; r < 9; ++r)
        for (int32_t c = 0; c < 10; ++c)
            if (r < 2 || r > 6 || c < 2 || c > 7) {
                ASSERT_EQ(img.at(r, c), before.at(r, c)) << r << "," << c;
            }
    // The slack beyond the columns is never touched.
    for (int32_t r = 0; r < 9; ++r)
        for (int32_t c = 10; c < 16; ++c) ASSERT_EQ(img.bytes()[static_cast<size_t>(r) * 16 + c], 0xEE);
    EXPECT_NE(img.bytes(), before.bytes());
    for (auto size : {std::pair<int32_t, int32_t>{4, 9}, {9, 4}, {1, 1}, {0, 0}}) {
        Image small(size.first, size.second, 0);
        for (int32_t r = 0; r < small.rows(); ++r)
            for (int32_t c = 0; c < small.cols(); ++c) small.at(r, c) = static_cast<uint8_t>(rng.Next());
        const Image was(small);
        Bilateral(small);
        EXPECT_EQ(small.bytes(), was.bytes());
    }
}

TEST(BilateralTest, WindowReadsTheUnfilteredMatrix) {
    // Two 130s above each other on 100. Each sees the other at d = 0 and the
    // rest at d = 30 (weight 182): (130 * 63 * 16384 + 100 * 653 * 182) /
    // (63 * 16384 + 653 * 182) = 146069560 / 1151038 = 126.9. Had the lower
    // one read the filtered 126 above it (d = 4), it would be 125.
    Image img(7, 5, 100);
    img.at(2, 2) = 130;
    img.at(3, 2) = 130;
    Bilateral(img);
    EXPECT_EQ(img.at(2, 2), 126);
    EXPECT_EQ(img.at(3, 2), 126);
}
}  // namespace
