// The host layer: the settings table every host reads (and the library's
// extension exports serve), the log-line reader, the stream's facts and the
// last call's report.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

#include "host/call_report.h"
#include "host/log_line.h"
#include "host/settings.h"
#include "host/stream_facts.h"
#include "norb_ext.h"
#include "support/norb_test.h"

namespace {

using norbhost::Setting;
using norbhost::SettingField;
using norbhost::SettingKind;

// Cross-checks the flat settings table against the function table: each row must belong to a known
// function, be unique within it and hold a default inside its own range. The ASSERT lines guard
// pointers or indexes used afterwards, so a failure there ends the whole test, while an EXPECT
// failure lets the remaining rows run.
TEST(HostSettings, EachFunctionNamesEachSettingOnceWithItsDefaultInRange) {
    int32_t count = 0;
    const Setting *settings = norbhost::Settings(&count);
    ASSERT_GT(count, 0);
    std::set<std::string> seen;
    for (int32_t i = 0; i < count; ++i) {
        const Setting &s = settings[i];
        SCOPED_TRACE(std::string(s.name) + " of function " + std::to_string(s.function));
        ASSERT_NE(norbhost::FunctionOfType(s.function), nullptr);
        // The key is function number, slash, name, so two functions may share a setting name;
        // insert reports false in .second only when the same pair has come up before.
        EXPECT_TRUE(seen.insert(std::to_string(s.function) + "/" + s.name).second) << "named twice";
        EXPECT_LE(s.min, s.max);
        EXPECT_GE(s.default_value, s.min);
        EXPECT_LE(s.default_value, s.max);
        if (s.kind == SettingKind::kConstant) {
            // A constant names a value its field's number setting takes.
            const Setting *number = s.field == SettingField::kStrength
                                        ? norbhost::FunctionOfType(s.function)->strength()
                                        : norbhost::FunctionOfType(s.function)->option();
            // A constant needs a number setting for its field, since the range below is read
            // through this pointer.
            ASSERT_NE(number, nullptr);
            EXPECT_GE(s.default_value, number->min);
            EXPECT_LE(s.default_value, number->max);
        }
    }
    // Every function once, in type order, each with at most one number per field.
    int32_t functions = 0;
    const norbhost::FunctionInfo *table = norbhost::FunctionTable(&functions);
    // The count is checked first because the loop indexes by it. With exactly NORB_FUNC_TYPE_NUM
    // rows and row t holding type t, no type can be missing or repeated.
    ASSERT_EQ(functions, NORB_FUNC_TYPE_NUM);
    for (int32_t t = 0; t < functions; ++t) EXPECT_EQ(table[t].type, t);
}

// The exports must return the host table's rows in the same order, as rows are compared by index.
// They answer 1 for a row served and 0 for a refusal.
TEST(HostSettings, ExtensionExportsServeTheSameTable) {
    int32_t count = 0;
    const Setting *settings = norbhost::Settings(&count);
    ASSERT_EQ(NORBX_SettingCount(), count);
    for (int32_t i = 0; i < count; ++i) {
        NORBX_Setting row{};
        ASSERT_EQ(NORBX_SettingAt(i, &row), 1u);
        EXPECT_STREQ(row.name, settings[i].name);
        EXPECT_EQ(row.default_value, settings[i].default_value);
        EXPECT_EQ(row.max, settings[i].max);
    }
    NORBX_Setting row{};
    // Both ends are probed: count is the first index past the table and -1 the first below it. The
    // null case uses the valid index 0, so only the pointer can cause that refusal.
    EXPECT_EQ(NORBX_SettingAt(count, &row), 0u);
    EXPECT_EQ(NORBX_SettingAt(-1, &row), 0u);
    EXPECT_EQ(NORBX_SettingAt(0, nullptr), 0u);
    NORBX_Function f{};
    EXPECT_EQ(NORBX_FunctionAt(NORBX_FunctionCount(), &f), 0u);
    // A function type serves directly as the index here, which works only while the function table
    // stays in type order.
    ASSERT_EQ(NORBX_FunctionAt(NORB_FUNC_TYPE_LOW_LIGHT, &f), 1u);
    EXPECT_STREQ(f.name, "lowlight");
}

// Expected modes: 0 for no streaming, 1 for a frame within the limit, 2 once either dimension
// exceeds it. The maximum size itself still gives 1, and 4 more columns or rows give 2.
// NORB_FUNC_TYPE_WB streams only with the own-mode option.
TEST(HostSettings, VideoModeStreamsTheStatefulFunctionsWithinAndBeyondTheLimit) {
    struct Case {
        int32_t type;
        bool temporal;
        int32_t option;
        int32_t width, height;
        int32_t mode;
    };
    const Case cases[] = {
        {NORB_FUNC_TYPE_DENOISE, true, 1, NORB_MAX_VIDEO_WIDTH, NORB_MAX_VIDEO_HEIGHT, 1},
        {NORB_FUNC_TYPE_DENOISE, true, 1, NORB_MAX_VIDEO_WIDTH + 4, 720, 2},
        {NORB_FUNC_TYPE_HDR, true, 2, 1280, NORB_MAX_VIDEO_HEIGHT + 4, 2},
        {NORB_FUNC_TYPE_DENOISE, false, 1, 1280, 720, 0},
        {NORB_FUNC_TYPE_DEHAZE, true, 1, 1280, 720, 0},
        {NORB_FUNC_TYPE_WB, true, 0, 1280, 720, 0},
        {NORB_FUNC_TYPE_WB, true, NORB_MODE_OWN, 1280, 720, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(norbhost::VideoModeFor(c.type, c.temporal, c.option, c.width, c.height), c.mode);
        EXPECT_EQ(NORBX_VideoMode(c.type, c.temporal ? 1 : 0, c.option, c.width, c.height), c.mode);
    }
}

TEST(HostLogLine, ReadsTheLibrarysLineForms) {
    struct Case {
        const char *line;
        bool ok;
        int32_t level;
        const char *text;
        const char *function;  // null: a short-form line
        int32_t source_line;
    };
    // In the second row the first closing parenthesis follows h, so a parser that stopped there
    // would cut the condition short; the text must run up to the parenthesis before " in func".
    const Case cases[] = {
        {"[2027/01/03 18:00:00 level 1]:  \t(width % 4 == 0) in func (CheckConfig), file (api/x.cpp), line (42) ", true,
         1, "width % 4 == 0", "CheckConfig", 42},
        // A condition holding parentheses of its own.
        {"[2027/01/03 18:00:00 level 4]:  \t(!((h) & 0x1)) in func (Guided), file (f.cpp), line (7) ", true, 4,
         "!((h) & 0x1)", "Guided", 7},
        {"[2027/01/03 18:00:00 level 3]:  process denoise", true, 3, "process denoise", nullptr, -1},
        {"process denoise", false, -1, "", nullptr, -1},
        {"[2027/01/03 18:00:00]:  no level", false, -1, "", nullptr, -1},
        {"", false, -1, "", nullptr, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const std::string line = c.line;
        norbhost::LogLine l;
        ASSERT_EQ(norbhost::ParseLogLine(line.data(), line.size(), &l), c.ok);
        // Refused lines end here: their remaining expected fields are fillers, and the export is
        // not called for them.
        if (!c.ok) continue;
        EXPECT_EQ(l.level, c.level);
        EXPECT_EQ(std::string(l.text, l.text_size), c.text);
        EXPECT_EQ(l.function == nullptr, c.function == nullptr);
        // Short-form lines expect a null function, and comparing a std::string with a null pointer
        // would be undefined.
        if (c.function != nullptr) {
            EXPECT_EQ(std::string(l.function, l.function_size), c.function);
        }
        EXPECT_EQ(l.line, c.source_line);
        // Level 1 alone is not enough, nor is a function name: the level 4 row names one and still
        // must not count as a failed check.
        EXPECT_EQ(norbhost::IsFailedCheck(l), c.level == 1 && c.function != nullptr);
        NORBX_LogLine x{};
        ASSERT_EQ(NORBX_ParseLogLine(line.data(), static_cast<int32_t>(line.size()), &x), 1u);
        // The export reports offsets into the caller's line instead of pointers. In the first row
        // the text starts at offset 34, after the prefix, tab and parenthesis, and is 14
        // characters long.
        EXPECT_EQ(line.substr(static_cast<size_t>(x.text_offset), static_cast<size_t>(x.text_size)), c.text);
    }
}

TEST(HostStreamFacts, OnlyOwnModeValuesCarryTheStreamsFacts) {
    norbhost::StreamFacts full709;
    full709.full_range = true;
    full709.bt709 = true;
    EXPECT_EQ(norbhost::OptionWithFacts(2, full709), 2) << "a documented value stays as it is";
    // The facts are added as extra bits, and the 3 already in the option must survive. Default
    // facts, checked next, add no bit.
    EXPECT_EQ(norbhost::OptionWithFacts(NORB_MODE_OWN | 3, full709),
              NORB_MODE_OWN | 3 | NORB_RANGE_FULL | NORB_MATRIX_BT709);
    EXPECT_EQ(norbhost::OptionWithFacts(NORB_MODE_OWN, norbhost::StreamFacts()), NORB_MODE_OWN);
}

TEST(HostCallReport, RefusesWhatIsNoLiveInstance) {
    // The sevens are sentinels: a refused call that wrote to the report would change them.
    NORBX_CallReport report{7, 7, 7, 7};
    EXPECT_EQ(NORBX_LastCall(nullptr, &report), XERROR_HANDLE);
    EXPECT_EQ(report.delay, 7) << "left alone";
    norbtest::Frame frame(320, 240);
    norbtest::Instance instance(frame.Config());
    ASSERT_EQ(instance.init_result(), XERROR_NONE);
    // The instance is live at this point, so the null report is the only possible reason for the
    // refusal.
    EXPECT_EQ(NORBX_LastCall(instance.get(), nullptr), XERROR_PARAM);
    ASSERT_EQ(instance.Process(norbtest::WholeFrame(NORB_FUNC_TYPE_DEHAZE, frame, 2, 1, 0), frame), XERROR_NONE);
    const NORBX_CallReport r = norbhost::LastCall(instance.get());
    EXPECT_EQ(r.delay, 0);
    EXPECT_EQ(r.acted, 0) << "the documented dehaze is no own mode";
    ProcessParam temporal = norbtest::WholeFrame(NORB_FUNC_TYPE_DENOISE, frame, 2, 1, 1);
    // The delay is asked from the parameters alone, without an instance or a processed frame.
    // Clearing video_mode on the same parameters drops it from 1 to 0, and null parameters also
    // give 0.
    EXPECT_EQ(NORBX_MaxDelay(&temporal), 1);
    temporal.video_mode = 0;
    EXPECT_EQ(NORBX_MaxDelay(&temporal), 0);
    EXPECT_EQ(NORBX_MaxDelay(nullptr), 0);
}

}  // namespace
