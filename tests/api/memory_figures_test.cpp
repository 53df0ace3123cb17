// The memory figures of every module and of the instance plan. On 32-bit
// builds (the Windows DLL) they are the published figures to the byte. With
// 8-byte pointers the carve overhead and the handle records grow, so there
// each figure must be the 32-bit formula plus a constant that is the same for
// every geometry (the growth of the records) and never negative.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "api/api_configs.h"
#include "api/api_internal.h"

namespace {
constexpr bool kPointers32 = sizeof(void *) == 4;

struct Geometry {
    int32_t stride[3];
    int32_t width[3];
    int32_t height[3];
};

// Luma W x H with half-size chroma; strides equal the widths unless given.
Geometry Make(int32_t w, int32_t h, int32_t luma_stride = 0, int32_t chroma_stride = 0) {
    const int32_t cw = w / 2, ch = h / 2;
    const int32_t s0 = luma_stride ? luma_stride : w, s1 = chroma_stride ? chroma_stride : cw;
    return Geometry{{s0, s1, s1}, {w, cw, cw}, {h, ch, ch}};
}

// The configurations the front end fills (radius 16 for both guided filters).
ModuleConfigs Configs(const Geometry &g) { return FillConfigs(g.stride, g.width, g.height); }
XMemSize DehazeSize(const Geometry &g) { return Dehaze_MemSize(Configs(g).dehaze); }
XMemSize LowLightSize(const Geometry &g) { return LowLight_MemSize(Configs(g).low_light); }
XMemSize WBSize(const Geometry &g) { return WB_MemSize(Configs(g).wb); }
XMemSize DenoiseSize(const Geometry &g) { return Denoise_MemSize(Configs(g).denoise); }
XMemSize HdrSize(const Geometry &g) { return Hdr_MemSize(Configs(g).hdr); }

// The published formulas, written for 4-byte pointers. p = 20 for r = 16.
int64_t GuidedFilterFixed(const Geometry &g) {
    const int64_t s = g.stride[0], h = g.height[0], p = 20;
    return 4 * (s * h + (s + 2 * p + 1) * (h + 2 * p + 1)) + 144;
}
// The own modes' state in the dehaze and low-light handles: the handle
// records outgrow their 84 bytes by these on 32-bit builds.
constexpr int64_t kDehazeOwnGrowth = 2332;
constexpr int64_t kLowLightOwnGrowth = 2268;
int64_t DehazeFixed(const Geometry &g) { return GuidedFilterFixed(g) + kDehazeOwnGrowth; }
int64_t LowLightFixed(const Geometry &g) { return GuidedFilterFixed(g) + kLowLightOwnGrowth; }
int64_t Area(const Geometry &g, int i) { return static_cast<int64_t>(g.width[i]) * g.height[i]; }
int64_t LumaBytes(const Geometry &g) { return static_cast<int64_t>(g.stride[0]) * g.height[0]; }

struct ModuleFigures {
    const char *name;
    XMemSize (*size)(const Geometry &);
    int64_t (*fixed32)(const Geometry &);
    int64_t (*dynamic32)(const Geometry &);
};

const ModuleFigures kModules[] = {
    {"dehaze", DehazeSize, DehazeFixed, [](const Geometry &g) { return 4 * LumaBytes(g) + 360; }},
    {"low light", LowLightSize, LowLightFixed, [](const Geometry &g) { return 5 * LumaBytes(g) + 464; }},
    {"white balance", WBSize, [](const Geometry &) -> int64_t { return 2644; },
     [](const Geometry &g) { return Area(g, 0) + 104; }},
    {"denoise", DenoiseSize,
     [](const Geometry &g) {
         // Nine frames (the own mode's; the classic path uses two of them),
         // the classic luma work image, nine luma pyramids of half and
         // quarter size and eighteen motion fields (a vector of 4 bytes per
         // 8 x 8 block).
         const int64_t w1 = g.width[0] / 2, h1 = g.height[0] / 2;
         const int64_t cells = ((g.width[0] + 7) / 8) * int64_t{(g.height[0] + 7) / 8};
         return 9 * (Area(g, 0) + Area(g, 1) + Area(g, 2)) + Area(g, 0) + 9 * (w1 * h1 + (w1 / 2) * (h1 / 2)) +
                72 * cells + 12708;
     },
     [](const Geometry &g) { return 3 * Area(g, 0) + 368 * int64_t{g.width[0]} + 8504; }},
    {"HDR", HdrSize, [](const Geometry &g) { return 4 * Area(g, 0) + 2576; },
     [](const Geometry &g) { return Area(g, 0) + 360; }},
};

std::string Describe(const Geometry &g) {
    return std::to_string(g.width[0]) + "x" + std::to_string(g.height[0]) + " stride " + std::to_string(g.stride[0]);
}

TEST(MemoryFiguresTest, FullHdModuleAndPlanFigures) {
    const Geometry g = Make(1920, 1080);
    const int64_t fixed[] = {17090000, 17089936, 2644, 38244708, 8296976};
    int64_t growth_sum = 0;
    for (size_t m = 0; m < std::size(kModules); ++m) {
        const int64_t got = kModules[m].size(g).fixed_size;
        ASSERT_EQ(kModules[m].fixed32(g), fixed[m]) << kModules[m].name << ": the formula itself";
        if (kPointers32) {
            EXPECT_EQ(got, fixed[m]) << kModules[m].name;
        }
        EXPECT_GE(got, fixed[m]) << kModules[m].name;
        growth_sum += got - fixed[m];
    }
    const XMemPlan plan = PlanMemory(g.stride, g.width, g.height);
    EXPECT_EQ(plan.fixed, 80724264 + growth_sum);
    if (kPointers32) {
        EXPECT_EQ(plan.fixed, 80724264);
        EXPECT_EQ(plan.dynamic, 10368464);
    }
    // The low-light requirement sizes the dynamic block.
    EXPECT_EQ(plan.dynamic, LowLightSize(g).dynamic_size);
}

// UHD, DCI 4K and 8K UHD: each module's fixed figure and both blocks, to the
// byte on 32-bit builds. At 8K the fixed block is 1220 MiB and the dynamic
// block 158 MiB, each one allocation.
TEST(MemoryFiguresTest, UhdAnd8kModuleAndPlanFigures) {
    const struct {
        Geometry g;
        int64_t fixed[5];  // dehaze, low light, white balance, denoise, HDR
        int64_t plan_fixed, plan_dynamic;
    } cases[] = {
        {Make(3840, 2160), {67348400, 67348336, 2644, 152940708, 33180176}, 320820264, 41472464},
        {Make(4096, 2160), {71814064, 71814000, 2644, 163135908, 35392016}, 342158632, 44237264},
        {Make(7680, 4320), {267398000, 267397936, 2644, 611724708, 132712976}, 1279236264, 165888464},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Describe(c.g));
        int64_t growth_sum = 0;
        for (size_t m = 0; m < std::size(kModules); ++m) {
            const int64_t got = kModules[m].size(c.g).fixed_size;
            ASSERT_EQ(kModules[m].fixed32(c.g), c.fixed[m]) << kModules[m].name << ": the formula itself";
            if (kPointers32) {
                EXPECT_EQ(got, c.fixed[m]) << kModules[m].name;
            }
            EXPECT_GE(got, c.fixed[m]) << kModules[m].name;
            growth_sum += got - c.fixed[m];
        }
        const XMemPlan plan = PlanMemory(c.g.stride, c.g.width, c.g.height);
        EXPECT_EQ(plan.fixed, c.plan_fixed + growth_sum);
        EXPECT_EQ(plan.dynamic, LowLightSize(c.g).dynamic_size);
        ASSERT_EQ(kModules[1].dynamic32(c.g), c.plan_dynamic) << "the low-light requirement by its formula";
        if (kPointers32) {
            EXPECT_EQ(plan.fixed, c.plan_fixed);
            EXPECT_EQ(plan.dynamic, c.plan_dynamic);
        }
    }
}

TEST(MemoryFiguresTest, DehazeSmallestFrame) {
    const Geometry g = Make(176, 144);
    ASSERT_EQ(GuidedFilterFixed(g), 262100);
    ASSERT_EQ(DehazeFixed(g), 264432);
    if (kPointers32) {
        EXPECT_EQ(DehazeSize(g).fixed_size, 264432);
    }
    EXPECT_GE(DehazeSize(g).fixed_size, 264432);
}

// Every figure differs from its 32-bit formula by one constant per module,
// whatever the geometry: only the records grow with the pointer size, no
// term of the formula does. On 32-bit builds the constant is 0.
TEST(MemoryFiguresTest, FiguresFollowTheFormulasOnEveryGeometry) {
    const std::vector<Geometry> geometries = {Make(1920, 1080), Make(176, 144),           Make(320, 240, 336, 176),
                                              Make(3648, 2736), Make(704, 576, 768, 384), Make(180, 146),
                                              Make(3840, 2160), Make(4096, 2160),         Make(7680, 4320)};
    for (const ModuleFigures &module : kModules) {
        const XMemSize first = module.size(geometries[0]);
        const int64_t fixed_growth = first.fixed_size - module.fixed32(geometries[0]);
        const int64_t dynamic_growth = first.dynamic_size - module.dynamic32(geometries[0]);
        EXPECT_GE(fixed_growth, 0) << module.name;
        EXPECT_GE(dynamic_growth, 0) << module.name;
        if (kPointers32) {
            EXPECT_EQ(fixed_growth, 0) << module.name;
            EXPECT_EQ(dynamic_growth, 0) << module.name;
        }
        for (const Geometry &g : geometries) {
            const XMemSize size = module.size(g);
            EXPECT_EQ(size.fixed_size - module.fixed32(g), fixed_growth) << module.name << " " << Describe(g);
            EXPECT_EQ(size.dynamic_size - module.dynamic32(g), dynamic_growth) << module.name << " " << Describe(g);
        }
    }
}
}  // namespace
