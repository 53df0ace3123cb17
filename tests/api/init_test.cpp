// NORB_Init and NORB_Release: geometry checks, banner, re-initialisation,
// release order and the refusals of null arguments.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "api/api_internal.h"
#include "support/norb_test.h"

namespace {
using norbtest::Frame;
using norbtest::LogCapture;
using Texts = std::vector<std::string>;

// Opens and releases instances through the public calls and checks return codes, the caller's
// handle variable and the captured log lines. Each test that reads the log creates its LogCapture
// before the first NORB_Init, so the banner and the refused conditions can be compared as text.
// The refusal tests depend on the order of checks inside the library: null arguments leave a live
// instance alone, while a bad geometry is found only after the old instance has gone.
InstanceConfig Geometry(int32_t w, int32_t h) { return Frame(w, h).Config(); }

// The banner with a build date like "Mar  6 2014" and a time like "11:06:44".
bool BannerShape(const std::string &line) {
    // The version is literal here and again in the re-initialisation test, so a new project
    // version means changing both.
    const std::string head = "[level 0]:  \tNORB version v1.0.3  compiled at ";
    // A upper, a lower, d digit, D day tens (blank or 1..3); others literal.
    const std::string shape = "Aaa Dd dddd dd:dd:dd";
    // The exact length is required, so trailing text fails, and the indexing in the loop below
    // stays inside the line.
    if (line.size() != head.size() + shape.size() || line.compare(0, head.size(), head) != 0) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const char c = line[head.size() + i];
        const char want = shape[i];
        // Only the four pattern letters are classes; blanks and colons in the shape must match
        // themselves. For "Mar  6 2014" the blank before the 6 is accepted by D.
        const bool ok = want == 'A'   ? (c >= 'A' && c <= 'Z')
                        : want == 'a' ? (c >= 'a' && c <= 'z')
                        : want == 'd' ? (c >= '0' && c <= '9')
                        : want == 'D' ? (c == ' ' || (c >= '1' && c <= '3'))
                                      : c == want;
        if (!ok) return false;
    }
    return true;
}

// The banner's text is literal in the library; it must name the version the
// build system gives the library (CMake's project version).
TEST(InitTest, BannerNamesTheProjectVersion) {
    LogCapture log;
    InstanceHandle *hd = nullptr;
    InstanceConfig config = Geometry(176, 144);
    ASSERT_EQ(NORB_Init(&hd, &config), XERROR_NONE);
    const Texts lines = log.Lines();
    // Stops the test here when nothing was logged, because lines[0] is read next.
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(std::string("NORB version v") + NORB_PROJECT_VERSION + "  compiled at "), std::string::npos)
        << lines[0] << " (project version " << NORB_PROJECT_VERSION << ")";
    EXPECT_EQ(NORB_Release(&hd), XERROR_NONE);
}

TEST(InitTest, OpensAndReleasesWithBanner) {
    LogCapture log;
    InstanceHandle *hd = nullptr;
    InstanceConfig config = Geometry(176, 144);
    ASSERT_EQ(NORB_Init(&hd, &config), XERROR_NONE);
    ASSERT_NE(hd, nullptr);
    const Texts lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(BannerShape(lines[0])) << lines[0];
    // Then the module banners, and nothing else at level 1.
    EXPECT_TRUE(log.Conditions().empty());
    EXPECT_EQ(NORB_Release(&hd), XERROR_NONE);
    EXPECT_EQ(hd, nullptr);
    // The variable is null by now, which is a handle error; a null pointer to the variable is a
    // parameter error instead.
    EXPECT_EQ(NORB_Release(&hd), XERROR_HANDLE);
    EXPECT_EQ(log.Conditions(), Texts{"hd"});
}

TEST(InitTest, RefusedGeometries) {
    struct Case {
        const char *name;
        InstanceConfig config;
        uint32_t code;
        Texts texts;
    };
    // The configuration is taken by value, so each edit works on a copy and base stays valid for
    // the next case.
    auto with = [](InstanceConfig c, void (*edit)(InstanceConfig &)) {
        edit(c);
        return c;
    };
    const InstanceConfig base = Geometry(176, 144);
    // Each case is built to reach one particular check. 7684 is a multiple of 4, so only the width
    // limit refuses it, and 1922 & 3 is 2. Width 100 passes the size checks and is refused by the
    // dehaze module, hence the other code and three lines. A stride of INT32_MAX / 50 passes the
    // product limit at 50 rows and exceeds it from 51. A luma stride of 4000000 over 144 rows is
    // 576000000, within the plane limit, so the later block size check refuses it.
    const Case cases[] = {
        {"too wide", Geometry(7684, 144), XERROR_SIZE, {"config->width[0] <= 7680"}},
        {"too high", Geometry(176, 4324), XERROR_SIZE, {"config->height[0] <= 4320"}},
        {"8K portrait", Geometry(4320, 7680), XERROR_SIZE, {"config->height[0] <= 4320"}},
        {"width not multiple of 4", Geometry(1922, 144), XERROR_SIZE, {"(config->width[0] & 0x3) == 0"}},
        {"dehaze refuses width 100",
         Geometry(100, 144),
         XERROR_HANDLE,
         {"(width >= 176) && (width <= 7680)", "XERROR_NONE == CheckParamConfig(config)",
          "hd->dehaze_api.handle != ((void *)0)"}},
        {"below 144 rows",
         Geometry(176, 142),
         XERROR_HANDLE,
         {"(height >= 144) && (height <= 4320)", "XERROR_NONE == CheckParamConfig(config)",
          "hd->dehaze_api.handle != ((void *)0)"}},
        {"negative chroma width",
         with(base, [](InstanceConfig &c) { c.width[1] = -2; }),
         XERROR_SIZE,
         {"config->width[i] >= 0 && config->height[i] >= 0 && config->stride[i] >= 0"}},
        {"negative luma height",
         with(base, [](InstanceConfig &c) { c.height[0] = -144; }),
         XERROR_SIZE,
         {"config->width[i] >= 0 && config->height[i] >= 0 && config->stride[i] >= 0"}},
        {"stride below width",
         with(base, [](InstanceConfig &c) { c.stride[2] = 80; }),
         XERROR_SIZE,
         {"config->stride[i] >= config->width[i]"}},
        {"plane beyond 32-bit offsets",
         with(base, [](InstanceConfig &c) { c.stride[1] = INT32_MAX / 50; }),
         XERROR_MEMORY,
         {"config->stride[i] * config->height[i] <= INT32_MAX"}},
        {"blocks beyond 32-bit sizes",
         with(base, [](InstanceConfig &c) { c.stride[0] = 4000000; }),
         XERROR_MEMORY,
         {"fixed and dynamic block sizes fit in 32 bits"}},
    };
    for (const Case &c : cases) {
        LogCapture log;
        InstanceHandle *hd = nullptr;
        EXPECT_EQ(NORB_Init(&hd, &c.config), c.code) << c.name;
        EXPECT_EQ(hd, nullptr) << c.name;
        // Compares the whole list, so an additional refusal or a changed order of checks fails as
        // well.
        EXPECT_EQ(log.Conditions(), c.texts) << c.name;
    }
}

TEST(InitTest, LargestGeometryAndZeroChromaAreAccepted) {
    LogCapture log;
    // The last configuration has luma only: zero chroma width, height and stride meet both the
    // not-negative and the stride-at-least-width conditions.
    for (const InstanceConfig &config : {Geometry(7680, 4320), Geometry(4096, 2160), Geometry(3840, 2160),
                                         InstanceConfig{{176, 0, 0}, {176, 0, 0}, {144, 0, 0}}}) {
        InstanceHandle *hd = nullptr;
        EXPECT_EQ(NORB_Init(&hd, &config), XERROR_NONE) << config.width[0];
        EXPECT_EQ(NORB_Release(&hd), XERROR_NONE);
    }
}

TEST(InitTest, NullArgumentsTouchNothing) {
    LogCapture log;
    InstanceConfig config = Geometry(176, 144);
    InstanceHandle *hd = nullptr;
    ASSERT_EQ(NORB_Init(&hd, &config), XERROR_NONE);
    InstanceHandle *live = hd;
    // The marker shows whether a call emptied the log file, which a successful NORB_Init does.
    LogToFile("marker\n");
    EXPECT_EQ(NORB_Init(&hd, nullptr), XERROR_PARAM);
    EXPECT_EQ(NORB_Init(nullptr, &config), XERROR_PARAM);
    // The refused calls must leave the variable on the same instance, which is still released
    // normally at the end.
    EXPECT_EQ(hd, live);
    const std::string text = log.Text();
    EXPECT_NE(text.find("marker\n"), std::string::npos) << "the log file was emptied";
    EXPECT_NE(text.find("(config != ((void *)0))"), std::string::npos);
    EXPECT_NE(text.find("(hd_ptr != ((void *)0))"), std::string::npos);
    EXPECT_EQ(NORB_Release(nullptr), XERROR_PARAM);
    EXPECT_EQ(NORB_Release(&hd), XERROR_NONE);
}

TEST(InitTest, ReInitReleasesTheOldInstanceAndEmptiesTheLog) {
    LogCapture log;
    InstanceConfig small = Geometry(176, 144);
    InstanceConfig large = Geometry(320, 240);
    InstanceHandle *hd = nullptr;
    ASSERT_EQ(NORB_Init(&hd, &small), XERROR_NONE);
    LogToFile("before\n");
    ASSERT_EQ(NORB_Init(&hd, &large), XERROR_NONE);
    ASSERT_NE(hd, nullptr);
    // The width is read from the record to show that the second geometry is in force.
    EXPECT_EQ(hd->width[0], 320);
    const Texts lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    // Offset 13 is the length of the prefix: ten characters of "[level 0]:", two blanks and a tab.
    EXPECT_EQ(lines[0].find("NORB version v1.0.3"), 13u) << "banner first after the file was emptied";
    EXPECT_EQ(log.Text().find("before"), std::string::npos);
    // A refused re-init still released the old instance.
    InstanceConfig bad = Geometry(7684, 144);
    // The variable is null after this refusal, so the test ends without a NORB_Release.
    EXPECT_EQ(NORB_Init(&hd, &bad), XERROR_SIZE);
    EXPECT_EQ(hd, nullptr);
}

TEST(InitTest, ReleaseDestroysEveryModule) {
    LogCapture log;
    InstanceConfig config = Geometry(176, 144);
    InstanceHandle *hd = nullptr;
    ASSERT_EQ(NORB_Init(&hd, &config), XERROR_NONE);
    InstanceHandle *record = hd;
    // A module record already destroyed stops the release with its code and
    // leaves the instance in place.
    const InstanceHandle saved = *record;
    // Destroying one module by hand makes the release fail partway, which exposes the order in
    // which it visits the modules.
    ASSERT_EQ(record->hdr_api.destroy(&record->hdr_api), XERROR_NONE);
    EXPECT_EQ(NORB_Release(&hd), XERROR_HANDLE);
    EXPECT_EQ(hd, record);
    EXPECT_EQ(record->dehaze_api.handle, nullptr);
    EXPECT_EQ(record->low_light_api.handle, nullptr);
    // White balance still has its handle, so it comes after the HDR module in the release order;
    // dehaze and low light come before it.
    EXPECT_NE(record->white_balance_api.handle, nullptr);
    // Put the records back so the instance can be released.
    record->dehaze_api = saved.dehaze_api;
    record->denoise_api = saved.denoise_api;
    record->low_light_api = saved.low_light_api;
    record->hdr_api = saved.hdr_api;
    EXPECT_EQ(NORB_Release(&hd), XERROR_NONE);
    EXPECT_EQ(hd, nullptr);
}

TEST(ReleaseModuleTest, Codes) {
    EXPECT_EQ(ReleaseModule(nullptr), XERROR_PARAM);
    // Value initialisation leaves the record's members null or zero, the state that counts as no
    // module.
    XAPI empty{};
    EXPECT_EQ(ReleaseModule(&empty), XERROR_HANDLE);
}

TEST(AlignedAllocTest, AlignedAndFreed) {
    // Size 0 must still give a pointer that can be freed, and 17 is a size that is not itself a
    // multiple of the alignment.
    for (int32_t n : {0, 1, 17, 4096}) {
        void *p = AlignedAlloc(n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        AlignedFree(p);
    }
    EXPECT_EQ(AlignedAlloc(-1), nullptr);
    // The heap block would need more than 32 bits of size.
    EXPECT_EQ(AlignedAlloc(INT32_MAX), nullptr);
    // This is the smallest refused size: adding the overhead gives INT32_MAX + 1, one more than a
    // signed 32-bit size can hold.
    EXPECT_EQ(AlignedAlloc(INT32_MAX - kXCarveOverhead + 1), nullptr);
}
}  // namespace
