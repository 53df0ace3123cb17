// The memory plan: figures by formula, and the invariant that every module
// fits the blocks the plan obtains.
#include <gtest/gtest.h>

#include "api/api_internal.h"
#include "norb_ext.h"
#include "support/norb_test.h"

namespace {
using norbtest::Frame;

TEST(MemoryPlanTest, FullHdByFormula) {
    const InstanceConfig c = Frame(1920, 1080).Config();
    const XMemPlan plan = PlanMemory(c.stride, c.width, c.height);
    // The low-light requirement sizes the dynamic block.
    EXPECT_EQ(plan.dynamic, 5LL * 1920 * 1080 + 464);
    if (sizeof(void *) == 4) {
        EXPECT_EQ(plan.fixed, 80724264);
        EXPECT_EQ(plan.dynamic, 10368464);
    }
}

// The export hosts size their instances by gives the plan's blocks, and
// refuses what names no plane.
TEST(MemoryPlanTest, ExportGivesThePlan) {
    for (const InstanceConfig &c :
         {Frame(176, 144).Config(), Frame(1920, 1080).Config(), Frame(320, 240, 336, 176).Config(),
          Frame(7680, 4320).Config(), InstanceConfig{{176, 0, 0}, {176, 0, 0}, {144, 0, 0}}}) {
        const XMemPlan plan = PlanMemory(c.stride, c.width, c.height);
        int64_t fixed = -1, dynamic = -1;
        ASSERT_EQ(NORBX_PlanMemory(&c, &fixed, &dynamic), XERROR_NONE);
        EXPECT_EQ(fixed, plan.fixed);
        EXPECT_EQ(dynamic, plan.dynamic);
    }
    const InstanceConfig c = Frame(176, 144).Config();
    const InstanceConfig empty = InstanceConfig{{176, 88, 88}, {0, 88, 88}, {144, 72, 72}};
    const InstanceConfig narrow_stride = InstanceConfig{{100, 88, 88}, {176, 88, 88}, {144, 72, 72}};
    int64_t fixed = -1, dynamic = -1;
    EXPECT_EQ(NORBX_PlanMemory(nullptr, &fixed, &dynamic), XERROR_PARAM);
    EXPECT_EQ(NORBX_PlanMemory(&c, nullptr, &dynamic), XERROR_PARAM);
    EXPECT_EQ(NORBX_PlanMemory(&c, &fixed, nullptr), XERROR_PARAM);
    EXPECT_EQ(NORBX_PlanMemory(&empty, &fixed, &dynamic), XERROR_PARAM);
    EXPECT_EQ(NORBX_PlanMemory(&narrow_stride, &fixed, &dynamic), XERROR_PARAM);
    EXPECT_EQ(fixed, -1);
    EXPECT_EQ(dynamic, -1);
}

// After creation the fixed block has 0 or more bytes left; every geometry in
// the table opens.
TEST(MemoryPlanTest, ModulesFitTheFixedBlock) {
    const InstanceConfig geometries[] = {
        Frame(176, 144).Config(),           Frame(1920, 1080).Config(),
        Frame(320, 240, 336, 176).Config(), Frame(3648, 2736).Config(),
        Frame(180, 145).Config(),           Frame(704, 576, 768, 384).Config(),
        Frame(3840, 2160).Config(),         Frame(4096, 2160).Config(),
        Frame(7680, 4320).Config(),         InstanceConfig{{176, 0, 0}, {176, 0, 0}, {144, 0, 0}},
    };
    norbtest::LogCapture log;
    for (const InstanceConfig &c : geometries) {
        InstanceHandle *hd = nullptr;
        ASSERT_EQ(NORB_Init(&hd, &c), XERROR_NONE) << c.width[0] << "x" << c.height[0];
        const XMemPlan plan = PlanMemory(c.stride, c.width, c.height);
        EXPECT_GE(hd->fix_buf.size, 0) << c.width[0] << "x" << c.height[0];
        EXPECT_EQ(hd->fix_buf.ptr - static_cast<uint8_t *>(hd->ptr_fix), plan.fixed - hd->fix_buf.size);
        EXPECT_EQ(hd->dynamic_mem.size, plan.dynamic);
        EXPECT_EQ(hd->dynamic_mem.ptr, hd->ptr_dynamic);
        NORB_Release(&hd);
    }
}
}  // namespace
