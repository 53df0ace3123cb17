// The log: line forms, which messages reach the sink at which level, the
// log file sink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/norb_test.h"
#include "xcore/xcore.h"

namespace {
std::vector<std::string> g_lines;
int Collect(const char *text) {
    g_lines.emplace_back(text);
    return 0;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_lines.clear();
        saved_callback_ = xLogCallback.load();
        saved_level_ = xLogLevel.load();
    }
    void TearDown() override { xSetLog(saved_callback_, saved_level_); }
    XLogCallback saved_callback_;
    int32_t saved_level_;
};

// The fields of a long-form line:
// "[yyyy/mm/dd hh:mm:ss level L]:  \t(TEXT) in func (FUNC), file (FILE), line (N) \n".
struct LongForm {
    std::string level, text, func, file, line;
};

bool ParseLongForm(const std::string &s, LongForm *out) {
    const std::string stamp = "[dddd/dd/dd dd:dd:dd level ";
    if (s.size() < stamp.size()) return false;
    for (size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = s[i] >= '0' && s[i] <= '9';
        if (stamp[i] == 'd' ? !digit : s[i] != stamp[i]) return false;
    }
    const size_t level_end = s.find("]:  \t(", stamp.size());
    const size_t func = s.rfind(") in func (");
    const size_t file = s.rfind("), file (");
    const size_t line = s.rfind("), line (");
    const std::string tail = ") \n";
    if (level_end == std::string::npos || func == std::string::npos || file == std::string::npos ||
        line == std::string::npos || !(level_end < func && func < file && file < line) ||
        s.size() < line + tail.size() || s.compare(s.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    out->level = s.substr(stamp.size(), level_end - stamp.size());
    out->text = s.substr(level_end + 6, func - level_end - 6);
    out->func = s.substr(func + 11, file - func - 11);
    out->file = s.substr(file + 9, line - file - 9);
    out->line = s.substr(line + 9, s.size() - tail.size() - line - 9);
    return out->level.size() == 1 && !out->line.empty() &&
           out->line.find_first_not_of("0123456789") == std::string::npos;
}

TEST_F(LogTest, ShortFormForLevelsZeroAndThree) {
    xSetLog(Collect, 3);
    xMessage(0, "banner %d", 7);
    xMessage(3, "progress");
    X_PROGRESS("stage");
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(g_lines[0], "[level 0]:  \tbanner 7\n");
    EXPECT_EQ(g_lines[1], "[level 3]:  \tprogress\n");
    EXPECT_EQ(g_lines[2], "[level 3]:  \tstage\n");
}

TEST_F(LogTest, LongFormNamesXMessageItself) {
    xSetLog(Collect, 4);
    xMessage(4, "y = %d", 5);
    ASSERT_EQ(g_lines.size(), 1u);
    LongForm m;
    ASSERT_TRUE(ParseLongForm(g_lines[0], &m)) << g_lines[0];
    EXPECT_EQ(m.level, "4");
    EXPECT_EQ(m.text, "y = 5");
    EXPECT_EQ(m.func, "xMessage");
    EXPECT_EQ(m.file, "common/xcore/xcore.cpp");
}

TEST_F(LogTest, LevelSettingDecidesWhatIsWritten) {
    struct Case {
        int32_t setting;
        int32_t message_level;
        bool written;
    };
    const Case cases[] = {{1, 0, true}, {1, 1, true}, {1, 2, false}, {1, 3, false}, {1, 4, false},
                          {0, 1, false}, {4, 4, true}, {-1, 0, false}};
    for (const Case &c : cases) {
        g_lines.clear();
        xSetLog(Collect, c.setting);
        xMessage(c.message_level, "m");
        EXPECT_EQ(g_lines.size(), c.written ? 1u : 0u) << "setting " << c.setting << " level " << c.message_level;
    }
}

constexpr const char *kXFile = "tests/common/log_test.cpp";
uint32_t FailingCheck() {
    X_CHECK(1 + 1 == 3, "1 + 1 == 3", XERROR_PARAM);
    return XERROR_NONE;
}

TEST_F(LogTest, AssertionLineIgnoresLevelSetting) {
    xSetLog(Collect, 0);
    EXPECT_EQ(FailingCheck(), XERROR_PARAM);
    ASSERT_EQ(g_lines.size(), 1u);
    LongForm m;
    ASSERT_TRUE(ParseLongForm(g_lines[0], &m)) << g_lines[0];
    EXPECT_EQ(m.level, "1");
    EXPECT_EQ(m.text, "1 + 1 == 3");
    EXPECT_EQ(m.func, "FailingCheck");
    EXPECT_EQ(m.file, kXFile);
}

TEST_F(LogTest, WarningsAndDetailsNeedTheirLevel) {
    xSetLog(Collect, 1);
    X_WARNING("w");
    X_DETAIL("d");
    EXPECT_TRUE(g_lines.empty());
    xSetLog(Collect, 4);
    X_WARNING("w");
    X_DETAIL("d");
    EXPECT_EQ(g_lines.size(), 2u);
}

TEST_F(LogTest, NothingIsWrittenWithoutCallback) {
    xSetLog(nullptr, 4);
    xMessage(0, "banner");
    EXPECT_EQ(FailingCheck(), XERROR_PARAM);
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(LogTest, OverlongMessageIsCutWithoutOverrun) {
    xSetLog(Collect, 0);
    const std::string big(5000, 'x');
    xMessage(0, "%s", big.c_str());
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_LT(g_lines[0].size(), static_cast<size_t>(kXLogBufferSize));
    EXPECT_EQ(g_lines[0].rfind("[level 0]:  \txxx", 0), 0u);
}

TEST_F(LogTest, LogToFileAppendsLinesAndTruncateEmpties) {
    norbtest::LogCapture log;
    EXPECT_EQ(xLogFilePath(), log.path());
    LogToFile("one\n");
    LogToFile("two\n");
    EXPECT_EQ(log.Text(), "one\ntwo\n");
    xLogFileTruncate();
    EXPECT_EQ(log.Text(), "");
}

TEST_F(LogTest, UnwritableLogFileLosesTheLineQuietly) {
    norbtest::LogCapture log;
#if defined(_WIN32)
    _putenv_s("NORB_LOG_FILE", "Z:\\no\\such\\dir\\norb.log");
#else
    setenv("NORB_LOG_FILE", "/nonexistent-dir/norb.log", 1);
#endif
    EXPECT_EQ(LogToFile("lost\n"), 0);
}
}  // namespace
