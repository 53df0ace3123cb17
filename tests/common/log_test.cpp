// The log: line forms, which messages reach the sink at which level, the
// log file sink, and the default log file that no link or special file in the
// working directory can turn into a write elsewhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/norb_test.h"
#include "xcore/xcore.h"

namespace {
// Tests the log from both ends: through a callback that gathers lines in this shared list, and
// through the file that LogToFile writes. The callback and level are process-wide, so the base
// fixture saves them, empties the list, and puts them back after each test. Long-form lines are
// split into fields by a small parser, since their time stamp cannot be compared literally. On
// POSIX systems a second fixture moves the process into a temporary directory and runs a whole
// instance there, to see what happens when the default log name is already a link, FIFO or
// directory.
std::vector<std::string> g_lines;
// Copies the text into a string, so the line outlives the buffer it was formatted in.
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
    // Without this, the callback and level a test chose would stay in force for the tests that run
    // after it.
    void TearDown() override { xSetLog(saved_callback_, saved_level_); }
    XLogCallback saved_callback_;
    int32_t saved_level_;
};

// The fields of a long-form line:
// "[yyyy/mm/dd hh:mm:ss level L]:  \t(TEXT) in func (FUNC), file (FILE), line (N) \n".
struct LongForm {
    std::string level, text, func, file, line;
};

// Checks the stamp character by character, then locates the fixed separators and cuts out what
// lies between them. A line ending "level 4]:  \t(y = 5) in func (xMessage), ..." gives level "4"
// and text "y = 5". The fields in out mean something only when the result is true.
bool ParseLongForm(const std::string &s, LongForm *out) {
    // Each 'd' stands for one digit and every other character must match itself, which works
    // because no literal 'd' occurs in the stamp.
    const std::string stamp = "[dddd/dd/dd dd:dd:dd level ";
    if (s.size() < stamp.size()) return false;
    for (size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = s[i] >= '0' && s[i] <= '9';
        if (stamp[i] == 'd' ? !digit : s[i] != stamp[i]) return false;
    }
    const size_t level_end = s.find("]:  \t(", stamp.size());
    // Searched from the right, so parentheses or even a similar phrase inside the message text do
    // not end the text early.
    const size_t func = s.rfind(") in func (");
    const size_t file = s.rfind("), file (");
    const size_t line = s.rfind("), line (");
    const std::string tail = ") \n";
    // Besides finding all separators, this insists on their order, which keeps the unsigned
    // lengths below from wrapping around.
    if (level_end == std::string::npos || func == std::string::npos || file == std::string::npos ||
        line == std::string::npos || !(level_end < func && func < file && file < line) ||
        s.size() < line + tail.size() || s.compare(s.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    out->level = s.substr(stamp.size(), level_end - stamp.size());
    // The offsets are separator lengths: 6 for "]:  \t(", 11 for ") in func (", and 9 each for "),
    // file (" and "), line (".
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
    // Must give the same form and level as xMessage(3, ...), differing only in its text.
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
    // xMessage is a plain call that records its own place, so the line does not name the test that
    // called it; the check macro further down does name the function using it.
    EXPECT_EQ(m.func, "xMessage");
    EXPECT_EQ(m.file, "common/xcore/xcore.cpp");
}

TEST_F(LogTest, LevelSettingDecidesWhatIsWritten) {
    struct Case {
        int32_t setting;
        int32_t message_level;
        bool written;
    };
    // A message is written when its level is not above the setting; -1 therefore silences even
    // level 0.
    const Case cases[] = {{1, 0, true},  {1, 1, true},  {1, 2, false}, {1, 3, false},
                          {1, 4, false}, {0, 1, false}, {4, 4, true},  {-1, 0, false}};
    for (const Case &c : cases) {
        g_lines.clear();
        xSetLog(Collect, c.setting);
        xMessage(c.message_level, "m");
        EXPECT_EQ(g_lines.size(), c.written ? 1u : 0u) << "setting " << c.setting << " level " << c.message_level;
    }
}

// The file field is expected relative to the source root, not as an absolute path.
constexpr const char *kXFile = "tests/common/log_test.cpp";
uint32_t FailingCheck() {
    // The condition is false, so the macro logs the given text and returns the given code from
    // this function; the return below is not reached.
    X_CHECK(1 + 1 == 3, "1 + 1 == 3", XERROR_PARAM);
    return XERROR_NONE;
}

TEST_F(LogTest, AssertionLineIgnoresLevelSetting) {
    // At this setting xMessage drops a level 1 message, as the table above shows, yet the
    // assertion line of level 1 must still arrive.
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
    // The list is still empty at this point, so the count of 2 belongs to this second round alone.
    xSetLog(Collect, 4);
    X_WARNING("w");
    X_DETAIL("d");
    EXPECT_EQ(g_lines.size(), 2u);
}

TEST_F(LogTest, NothingIsWrittenWithoutCallback) {
    // Level 4 lets messages through, so the null callback is the only reason for silence. The
    // check must still return its code.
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
    // Strictly less, because the buffer also has to hold the terminating zero.
    EXPECT_LT(g_lines[0].size(), static_cast<size_t>(kXLogBufferSize));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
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
    // The directory does not exist, so the file cannot be opened. LogToFile must still return 0,
    // and must look the name up again at this call.
    setenv("NORB_LOG_FILE", "/nonexistent-dir/norb.log", 1);
#endif
    EXPECT_EQ(LogToFile("lost\n"), 0);
}
}  // namespace

#if !defined(_WIN32)
namespace {
// Follows links, and gives an empty string for a file that cannot be opened.
std::string ReadAll(const char *path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs in a fresh working directory with NORB_LOG_FILE unset, so that the
// library writes its default "norb.log" there; paths below are relative to it.
class DefaultLogFileTest : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // string literal.
        char dir[] = "/tmp/norb-log-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        // Taken before the chdir below, since TearDown needs the old directory to return to.
        ASSERT_NE(getcwd(cwd_, sizeof(cwd_)), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        const char *named = std::getenv("NORB_LOG_FILE");
        had_named_ = named != nullptr;
        // Copied into a string because the pointer from getenv may not stay valid once the
        // variable is removed.
        if (had_named_) named_ = named;
        unsetenv("NORB_LOG_FILE");
    }
    void TearDown() override {
        if (had_named_) setenv("NORB_LOG_FILE", named_.c_str(), 1);
        // The process leaves the temporary directory before that directory is deleted.
        EXPECT_EQ(chdir(cwd_), 0);
        EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
        LogTest::TearDown();
    }

    // Opens, uses and releases an instance, with a refused call in between:
    // every call works as it does with a log file.
    static void RunInstance() {
        norbtest::Frame frame(176, 144);
        norbtest::Instance instance(frame.Config());
        ASSERT_EQ(instance.init_result(), XERROR_NONE);
        EXPECT_EQ(instance.Process(norbtest::WholeFrame(NORB_FUNC_TYPE_WB, frame, 0, 0), frame), XERROR_NONE);
        // NORB_FUNC_TYPE_NUM is one past the last valid type, so this call is refused and leaves a
        // condition line in the log.
        EXPECT_EQ(instance.Process(norbtest::WholeFrame(NORB_FUNC_TYPE_NUM, frame), frame), XERROR_FUNC_TYPE);
        LogToFile("line\n");
    }

    std::string dir_;
    char cwd_[4096] = {};
    std::string named_;
    bool had_named_ = false;
};

TEST_F(DefaultLogFileTest, RegularFileGetsTheLog) {
    RunInstance();
    const std::string text = ReadAll("norb.log");
    // The three checks follow RunInstance: the banner from opening comes first, the refused call
    // is somewhere between, and the direct LogToFile line is the last five characters.
    EXPECT_EQ(text.find("[level 0]:  \tNORB version v1.0.3"), 0u) << text;
    EXPECT_NE(text.find("(type < NORB_FUNC_TYPE_NUM)"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 5), "line\n");
}

TEST_F(DefaultLogFileTest, LinksAndSpecialFilesAreNotWrittenThrough) {
    struct Case {
        const char *name;
        // Both functions use relative names and rely on the loop having entered the case's own
        // directory. They return void, which the ASSERT macros inside them require.
        void (*make)();
        void (*check)();
    };
    // The FIFO case has nothing to check afterwards: a blocking open for writing would wait for a
    // reader, so the proof is that RunInstance returns at all.
    const Case cases[] = {
        {"link to a file",
         [] {
             // The temporary stream is closed at the end of this statement, so the content is on
             // disk before the link is made.
             std::ofstream("victim") << "precious\n";
             ASSERT_EQ(symlink("victim", "norb.log"), 0);
         },
         [] { EXPECT_EQ(ReadAll("victim"), "precious\n"); }},
        {"dangling link", [] { ASSERT_EQ(symlink("made", "norb.log"), 0); },
         [] { EXPECT_NE(access("made", F_OK), 0) << "the link's target was created"; }},
        {"FIFO without a reader", [] { ASSERT_EQ(mkfifo("norb.log", 0600), 0); }, [] {}},
        {"directory", [] { ASSERT_EQ(mkdir("norb.log", 0700), 0); },
         [] {
             struct stat st {};
             ASSERT_EQ(stat("norb.log", &st), 0);
             EXPECT_TRUE(S_ISDIR(st.st_mode));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A directory per case, named by its index in the table ("0", "1" and so on), so that one
        // case's norb.log does not collide with the next.
        const std::string own = dir_ + "/" + std::to_string(&c - cases);
        ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
        ASSERT_EQ(chdir(own.c_str()), 0);
        c.make();
        RunInstance();
        c.check();
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
}

TEST_F(DefaultLogFileTest, FifoWithAReaderGetsNothing) {
    ASSERT_EQ(mkfifo("norb.log", 0600), 0);
    // O_NONBLOCK lets this open succeed with no writer present. Once a reader exists, a writer's
    // open would succeed too, so the log has to turn the FIFO down for what it is.
    const int reader = open("norb.log", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    RunInstance();
    char byte;
    // 0 means that no writer has it open and -1 that nothing is waiting; a result of 1 would be a
    // byte of the log.
    EXPECT_LE(read(reader, &byte, 1), 0) << "the log went into the FIFO";
    close(reader);
}

TEST_F(DefaultLogFileTest, NamedPathIsFollowed) {
    std::ofstream("target") << "old\n";
    ASSERT_EQ(symlink("target", "named.log"), 0);
    setenv("NORB_LOG_FILE", "named.log", 1);
    RunInstance();
    // TearDown sets the variable only if it existed before the test, so it has to be removed here
    // or it would leak into later tests.
    unsetenv("NORB_LOG_FILE");
    const std::string text = ReadAll("target");
    // The banner at position 0 also shows that the old content was discarded and not appended to.
    EXPECT_EQ(text.find("[level 0]:  \tNORB version v1.0.3"), 0u) << text;
}
}  // namespace
#endif
