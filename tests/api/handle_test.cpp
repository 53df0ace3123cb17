// Handles that are not live instances (released, never opened, pointing at
// other memory) are refused without being read; an instance a call is inside
// refuses every other call at once; the set of live instances is bounded.
// Run under AddressSanitizer, any read of a stale or foreign handle fails.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/api_internal.h"
#include "api/api_registry.h"
#include "support/norb_test.h"

namespace {
using norbtest::Frame;
using norbtest::LogCapture;
using Texts = std::vector<std::string>;

constexpr const char *kNotLiveText = "hd is a live instance";
constexpr const char *kBusyText = "hd is not inside another call";

// Lines written before NORB_Init installs its own log (the re-initialisation
// warning), caught at level 2.
Texts g_early_lines;
int CollectEarly(const char *text) {
    g_early_lines.emplace_back(text);
    return 0;
}

// NORB_Init with the warning level on; returns the lines written before the
// library's log took over.
uint32_t InitCatchingWarnings(InstanceHandle **hd, const InstanceConfig &config, Texts *early) {
    g_early_lines.clear();
    xSetLog(CollectEarly, 2);
    const uint32_t rc = NORB_Init(hd, &config);
    *early = g_early_lines;
    return rc;
}

// A record-sized block of garbage at the alignment of a real record.
struct alignas(16) Garbage {
    unsigned char bytes[sizeof(InstanceHandle)];
};

TEST(HandleTest, HandlesThatAreNotLiveAreRefusedUntouched) {
    const Frame frame(176, 144);
    const InstanceConfig config = frame.Config();
    Garbage garbage;
    std::memset(garbage.bytes, 0xA5, sizeof(garbage.bytes));
    const Garbage pristine = garbage;
    struct Case {
        const char *name;
        InstanceHandle *(*make)(const InstanceConfig &config, Garbage &garbage);
    };
    const Case cases[] = {
        {"copy of a released handle",
         [](const InstanceConfig &c, Garbage &) {
             InstanceHandle *hd = nullptr;
             EXPECT_EQ(NORB_Init(&hd, &c), XERROR_NONE);
             InstanceHandle *copy = hd;
             EXPECT_EQ(NORB_Release(&hd), XERROR_NONE);
             return copy;
         }},
        {"record-sized garbage",
         [](const InstanceConfig &, Garbage &g) { return reinterpret_cast<InstanceHandle *>(&g); }},
        {"unmapped aligned address",
         [](const InstanceConfig &, Garbage &) { return reinterpret_cast<InstanceHandle *>(uintptr_t{0x10}); }},
        {"misaligned address into garbage",
         [](const InstanceConfig &, Garbage &g) { return reinterpret_cast<InstanceHandle *>(g.bytes + 4); }},
    };
    for (const Case &c : cases) {
        LogCapture log;
        Frame f = frame;
        f.FillRandom(7);
        const Frame before = f;
        InstanceHandle *hd = c.make(config, garbage);
        log.Clear();

        ProcessParam p = norbtest::WholeFrame(NORB_FUNC_TYPE_WB, f, 0, 0);
        FrameBuffer b = f.Buffer();
        EXPECT_EQ(NORB_Process(hd, &p, &b), XERROR_HANDLE) << c.name;
        EXPECT_TRUE(f == before) << c.name;

        InstanceHandle *variable = hd;
        EXPECT_EQ(NORB_Release(&variable), XERROR_HANDLE) << c.name;
        EXPECT_EQ(variable, hd) << c.name;
        EXPECT_EQ(log.Conditions(), (Texts{kNotLiveText, kNotLiveText})) << c.name;

        // NORB_Init takes the variable for no instance: no warning, nothing
        // released, a new instance in its place.
        Texts early;
        EXPECT_EQ(InitCatchingWarnings(&variable, config, &early), XERROR_NONE) << c.name;
        EXPECT_EQ(early, Texts{}) << c.name;
        EXPECT_TRUE(log.Conditions().empty()) << c.name;
        EXPECT_EQ(ApiInstanceStateOf(variable), ApiInstanceState::kIdle) << c.name;
        EXPECT_EQ(NORB_Release(&variable), XERROR_NONE) << c.name;
        EXPECT_EQ(std::memcmp(garbage.bytes, pristine.bytes, sizeof(garbage.bytes)), 0) << c.name;
    }
    // A live handle, for contrast, is released first with the warning.
    LogCapture log;
    InstanceHandle *hd = nullptr;
    ASSERT_EQ(NORB_Init(&hd, &config), XERROR_NONE);
    Texts early;
    EXPECT_EQ(InitCatchingWarnings(&hd, config, &early), XERROR_NONE);
    ASSERT_EQ(early.size(), 1u);
    EXPECT_NE(early[0].find("(ReInit NORB before NORB_Release)"), std::string::npos) << early[0];
    EXPECT_EQ(NORB_Release(&hd), XERROR_NONE);
}

TEST(HandleTest, InstanceACallIsInsideRefusesEveryOtherCall) {
    LogCapture log;
    Frame frame(176, 144);
    frame.FillRandom(3);
    const Frame before = frame;
    const InstanceConfig config = frame.Config();
    InstanceHandle *hd = nullptr;
    ASSERT_EQ(NORB_Init(&hd, &config), XERROR_NONE);
    InstanceHandle *const live = hd;
    ProcessParam p = norbtest::WholeFrame(NORB_FUNC_TYPE_DEHAZE, frame);
    FrameBuffer b = frame.Buffer();
    {
        // Another call inside the instance, as seen from this thread.
        const ApiInstanceEntry inside(live);
        ASSERT_EQ(inside.found(), ApiInstanceState::kIdle);
        EXPECT_EQ(ApiInstanceStateOf(live), ApiInstanceState::kBusy);
        LogToFile("marker\n");
        EXPECT_EQ(NORB_Process(hd, &p, &b), XERROR_HANDLE);
        EXPECT_EQ(NORB_Release(&hd), XERROR_HANDLE);
        EXPECT_EQ(NORB_Init(&hd, &config), XERROR_HANDLE);
        EXPECT_EQ(hd, live);
        EXPECT_TRUE(frame == before);
        EXPECT_NE(log.Text().find("marker\n"), std::string::npos) << "the log file was emptied";
        EXPECT_EQ(log.Conditions(), (Texts{kBusyText, kBusyText, kBusyText}));
        EXPECT_EQ(log.Functions(), (Texts{"NORB_Process", "NORB_Release", "NORB_Init"}));
    }
    // Once that call has left, the instance serves the next one.
    EXPECT_EQ(ApiInstanceStateOf(live), ApiInstanceState::kIdle);
    EXPECT_EQ(NORB_Process(hd, &p, &b), XERROR_NONE);
    EXPECT_EQ(NORB_Release(&hd), XERROR_NONE);
    EXPECT_EQ(ApiInstanceStateOf(live), ApiInstanceState::kNotLive);
}

TEST(HandleTest, InitIsRefusedWhileEverySlotIsTaken) {
    LogCapture log;
    const InstanceConfig config = Frame(176, 144).Config();
    // Take every free slot, as instances being opened would.
    std::vector<std::unique_ptr<ApiInstanceSlot>> taken;
    for (;;) {
        auto slot = std::make_unique<ApiInstanceSlot>();
        if (!slot->claimed()) break;
        taken.push_back(std::move(slot));
        ASSERT_LE(taken.size(), 1u << 16) << "the set of instances is not bounded";
    }
    EXPECT_GE(taken.size(), 1024u);
    InstanceHandle *hd = nullptr;
    EXPECT_EQ(NORB_Init(&hd, &config), XERROR_HANDLE);
    EXPECT_EQ(hd, nullptr);
    EXPECT_EQ(log.Conditions(), Texts{"live instances < 1024"});
    taken.pop_back();
    EXPECT_EQ(NORB_Init(&hd, &config), XERROR_NONE);
    EXPECT_EQ(NORB_Release(&hd), XERROR_NONE);
}
}  // namespace
