// Matrix headers: element sizes, regions and work images.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "xapi.h"

namespace {
// Checks the arithmetic of matrix headers and of the carving that work images rest on, using plain
// byte buffers. Element sizes come from the type bits: the low three give the depth and the next
// ones the channel count minus one, so depth 6 with 2 << 3 is three channels of 8 bytes, 24 in
// all. Regions share the pixels of their source, and carved blocks must return to the exact
// starting state.
TEST(MatTest, ElementSizes) {
    EXPECT_EQ(xElemSize(0x42424000), 1);
    EXPECT_EQ(xElemSize(0x42420000 | 6 | (2 << 3)), 24);  // depth 6, three channels
    EXPECT_EQ(xElemSize(0x42420000 | 2), 2);
    EXPECT_EQ(xElemSize(0x42420000 | 7 | (1 << 3)), 8);
}

// A region counts as continuous when its rows span the full step of 64 or when it has at most one
// row. So 63x10 is not continuous, while 10x1 and even 10x0 are; an empty width with 5 rows is
// not.
TEST(MatTest, RegionContinuityFlag) {
    std::vector<uint8_t> pixels(64 * 32);
    XMat src = xPlaneMat(pixels.data(), 64, 32, 64);
    struct Case {
        int32_t x, y, w, h;
        bool continuous;
    };
    const Case cases[] = {{0, 0, 64, 32, true}, {0, 4, 64, 10, true}, {1, 0, 63, 10, false},
                          {3, 3, 10, 1, true},  {3, 3, 10, 0, true},  {0, 0, 0, 5, false}};
    for (const Case &c : cases) {
        XMat out{};
        xSubMat(&src, c.x, c.y, c.w, c.h, &out);
        EXPECT_EQ((out.type & kXMatContinuous) != 0, c.continuous) << c.x << "," << c.y << "," << c.w << "," << c.h;
        EXPECT_EQ(out.data.ptr, pixels.data() + c.y * 64 + c.x);
        EXPECT_EQ(out.step, 64);
        EXPECT_EQ(out.cols, c.w);
        EXPECT_EQ(out.rows, c.h);
    }
}

// Offsets add up: 7 + 3 = 10 across and 5 + 2 = 7 down, so a nested region must point at the same
// pixel as the direct one.
TEST(MatTest, RegionOfRegionAddsOffsets) {
    std::vector<uint8_t> pixels(100 * 50);
    XMat src = xPlaneMat(pixels.data(), 100, 50, 90);
    XMat a{}, b{}, direct{};
    xSubMat(&src, 7, 5, 40, 30, &a);
    xSubMat(&a, 3, 2, 10, 10, &b);
    xSubMat(&src, 10, 7, 10, 10, &direct);
    EXPECT_EQ(b.data.ptr, direct.data.ptr);
    EXPECT_EQ(b.step, direct.step);
}

TEST(MatTest, WorkImageCarveAndGiveBack) {
    std::vector<uint8_t> block(4096);
    // Starting 3 bytes into the block makes misalignment likely, yet header and pixels must both
    // land on 16-byte boundaries. The cost is still a fixed overhead plus 10 * 30 = 300 bytes.
    XMem mem{block.data() + 3, 4000};
    const XMem before = mem;
    XMat *mat = xMatCarve(&mem, 10, 30);
    EXPECT_EQ(before.size - mem.size, 300 + kXMatCarveOverhead);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mat) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mat->data.ptr) % 16, 0u);
    EXPECT_EQ(mat->type, kXMatType8U);
    EXPECT_EQ(mat->step, 30);
    EXPECT_EQ(mat->rows, 10);
    EXPECT_EQ(mat->cols, 30);
    xMatGiveBack(&mem, mat);
    EXPECT_EQ(mem.ptr, before.ptr);
    EXPECT_EQ(mem.size, before.size);
}

TEST(MatTest, CarveOverheadMatchesPointerSize) {
    // 20 bytes with 4-byte pointers, 24 with 8-byte ones; the matrix header
    // is 28 bytes on 32-bit builds.
    EXPECT_EQ(kXCarveOverhead, static_cast<int32_t>(16 + sizeof(void *)));
    if (sizeof(void *) == 4) {
        EXPECT_EQ(sizeof(XMat), 28u);
        EXPECT_EQ(kXMatCarveOverhead, 84);
    }
}

// Consumption is the same from every offset, which lets sizes be computed without knowing the
// block's address. With 8-byte pointers, offset 9 needs room up to 17 and is rounded up to 32;
// that is 23 bytes, within the overhead of 24.
TEST(CarveTest, AlignmentAndConsumptionFromEveryOffset) {
    alignas(16) uint8_t block[256];
    for (int offset = 0; offset < 16; ++offset) {
        for (int32_t n : {0, 1, 15, 16, 33}) {
            XMem mem{block + offset, 200};
            uint8_t *q = static_cast<uint8_t *>(xMemCarve(&mem, n));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 16, 0u);
            EXPECT_GE(q - (block + offset), static_cast<std::ptrdiff_t>(sizeof(void *)));
            EXPECT_LE(q + n, block + offset + n + kXCarveOverhead);
            EXPECT_EQ(mem.ptr, block + offset + n + kXCarveOverhead);
            EXPECT_EQ(mem.size, 200 - n - kXCarveOverhead);
            // The pointer from before the carve is stored directly below the aligned address; the
            // gap of at least one pointer checked above makes room for it.
            uint8_t *stored;
            std::memcpy(&stored, q - sizeof(void *), sizeof(stored));
            EXPECT_EQ(stored, block + offset);
            xMemGiveBack(&mem, n);
            EXPECT_EQ(mem.ptr, block + offset);
            EXPECT_EQ(mem.size, 200);
        }
    }
}

// Even an aligned start cannot be returned as it is, because the saved pointer must fit in front;
// the next boundary is 16 bytes on.
TEST(CarveTest, AlignedPointerGivesPointerPlusSixteen) {
    alignas(16) uint8_t block[64];
    XMem mem{block, 64};
    EXPECT_EQ(xMemCarve(&mem, 0), block + 16);
}
}  // namespace
