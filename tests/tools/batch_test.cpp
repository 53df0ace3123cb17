// Many files in one command (norb FN IN... OUTDIR/): each output the same
// bytes as the file's own run, refusals before any work, one file's failure
// reported while the rest go on, and the number of workers a machine takes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tool_test_util.h"
#include "tools/cli/batch.h"

namespace {

using tooltest::ClipBytes;
using tooltest::ReadFile;
using tooltest::RunNorb;
using tooltest::ScratchDir;
using tooltest::ToolRun;
using tooltest::WriteFile;

// A scratch folder with two input folders. The commands run inside it, so the tests can use short
// relative names and expect them unchanged in messages.
class Batch : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir(dir_.File("in").c_str(), 0777);
        mkdir(dir_.File("more").c_str(), 0777);
        WriteFile(dir_.File("in/a.y4m"), ClipBytes(tooltest::SampleClip(176, 144, 3)));
        WriteFile(dir_.File("in/b.y4m"), ClipBytes(tooltest::SampleClip(320, 240, 2, 12)));
        // This file and the hidden one below must be passed over when the folder is expanded: "in"
        // counts as two videos, which with more/c.y4m makes the 3 files the first test expects.
        WriteFile(dir_.File("in/notes.txt"), "not a video");
        WriteFile(dir_.File("in/.hidden.y4m"), "not read");
        WriteFile(dir_.File("more/c.y4m"), ClipBytes(tooltest::SampleClip(192, 160, 4, 4)));
        // Shares its name with in/a.y4m, so giving both folders makes two inputs claim one output.
        WriteFile(dir_.File("more/a.y4m"), ClipBytes(tooltest::SampleClip(176, 144, 2, 2)));
    }
    // The file's own run to standard output.
    std::string OneRun(const std::string &function, const std::string &input) {
        const ToolRun run = RunNorb({function, "-q", input, "-"}, dir_.path());
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }
    ScratchDir dir_;
};

// The number of workers may change the speed and the messages but not a single output byte, so
// each round is compared with runs of the single files.
TEST_F(Batch, EachOutputIsTheFilesOwnRunUnderItsName) {
    // 8 workers for 3 files: each file takes two, as segments where it splits.
    const struct {
        const char *jobs;
        const char *first_line;
    } runs[] = {{"1", "norb denoise: 3 files, 1 worker"},
                {"3", "norb denoise: 3 files, 3 workers"},
                {"8", "norb denoise: 3 files, 3 workers"}};
    for (const auto &r : runs) {
        const char *jobs = r.jobs;
        SCOPED_TRACE(jobs);
        // The first round has to create out/ itself. The later rounds find its outputs there, and
        // without -y they would be refused.
        const ToolRun run = RunNorb({"denoise", "--jobs", jobs, "-y", "in", "more/c.y4m", "out/"}, dir_.path());
        ASSERT_EQ(run.status, 0) << run.err;
        // The full listing also shows that no temporary or skipped file ends up in the folder.
        EXPECT_EQ(tooltest::DirEntries(dir_.File("out")), (std::vector<std::string>{"a.y4m", "b.y4m", "c.y4m"}));
        for (const char *name : {"in/a.y4m", "in/b.y4m", "more/c.y4m"}) {
            // Outputs drop the input's folder: more/c.y4m is written as c.y4m.
            const std::string base = std::string(name).substr(std::string(name).find('/') + 1);
            EXPECT_EQ(ReadFile(dir_.File("out/" + base)), OneRun("denoise", name)) << name;
            // Every file's summary, told under its name.
            EXPECT_NE(run.err.find(std::string("norb denoise: ") + name + ": "), std::string::npos) << run.err;
        }
        const std::vector<std::string> lines = tooltest::Lines(run.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), r.first_line);
        // Only with 8 workers does a file get more than one, 8 / 3 = 2, so only then is there a
        // split to decline.
        if (jobs[0] == '8') {
            EXPECT_NE(run.err.find("norb denoise: in/a.y4m: one piece: too few frames to split"), std::string::npos)
                << run.err;
        }
        // Only the beginning is pinned, because the rest of the line is not the same from run to
        // run.
        EXPECT_EQ(lines.back().rfind("norb denoise: 3 files in ", 0), 0u) << run.err;
    }
    // An existing folder as the last name needs no /; -q silences the batch.
    const ToolRun quiet = RunNorb({"wb", "-q", "-y", "in/a.y4m", "out"}, dir_.path());
    // Relies on the rounds above having created out; the name has no slash here.
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(ReadFile(dir_.File("out/a.y4m")), OneRun("wb", "in/a.y4m"));
}

TEST_F(Batch, RefusalsComeBeforeAnyWork) {
    mkdir(dir_.File("taken").c_str(), 0777);
    // Clashes with the output of in/b.y4m. Its content is checked after each case to show that a
    // refusal replaces nothing.
    WriteFile(dir_.File("taken/b.y4m"), "kept");
    mkdir(dir_.File("empty").c_str(), 0777);
    struct Case {
        std::vector<std::string> args;
        const char *message;
        int status;
    };
    // Status 2 goes with a command line that is itself wrong, status 1 with a sound command that
    // the files stand in the way of, such as a missing input or an output already there.
    const Case cases[] = {
        {{"wb", "in", "more", "out/"}, "two inputs named a.y4m: in/a.y4m and more/a.y4m", 1},
        {{"wb", "in", "taken"}, "output taken/b.y4m exists (-y replaces the outputs of a batch)", 1},
        {{"wb", "in/a.y4m", "in/b.y4m", "out.y4m"}, "write into a folder: end OUTDIR with / (out.y4m is no folder)", 2},
        {{"wb", "in", "out.y4m"}, "cannot read in as a video: it is a folder; end OUTPUT with /", 2},
        {{"wb", "-", "in/a.y4m", "out/"}, "invalid option: - in a batch", 2},
        {{"wb", "--preview", "p.png", "in", "out/"}, "invalid option: --preview in a batch", 2},
        {{"wb", "--log", "l.txt", "in", "out/"}, "invalid option: --log in a batch", 2},
        {{"wb", "in", "missing.y4m", "out/"}, "cannot open input missing.y4m", 1},
        {{"wb", "empty", "out/"}, "no video files in empty", 1},
        {{"wb", "--jobs", "0", "in", "out/"}, "invalid option: --jobs 0: takes a number of workers from 1 to 256", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const ToolRun run = RunNorb(c.args, dir_.path());
        EXPECT_EQ(run.status, c.status);
        // One line means that neither the batch's opening line nor a second complaint was printed.
        EXPECT_EQ(tooltest::Lines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The cases share one scratch folder, so an output folder created by one of them would
        // make the later ones fail here too.
        EXPECT_FALSE(tooltest::FileExists(dir_.File("out"))) << "nothing written";
        EXPECT_EQ(ReadFile(dir_.File("taken/b.y4m")), "kept");
    }
}

TEST_F(Batch, OneFilesFailureLeavesTheRestDone) {
    // The header is well formed but the frame marker is not. The file lies in "in" beside the two
    // good ones, which makes the 3 files of the closing line.
    WriteFile(dir_.File("in/broken.y4m"), "YUV4MPEG2 W176 H144\nFRAMX\n");
    const ToolRun run = RunNorb({"hdr", "-j", "2", "in", "out/"}, dir_.path());
    // One failed file is enough to fail the whole command, even though the other outputs are
    // written.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("norb: in/broken.y4m: "), std::string::npos) << run.err;
    const std::vector<std::string> lines = tooltest::Lines(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "norb: 1 of 3 files failed: in/broken.y4m");
    // The broken input leaves no output behind, not even an empty one.
    EXPECT_EQ(tooltest::DirEntries(dir_.File("out")), (std::vector<std::string>{"a.y4m", "b.y4m"}));
    EXPECT_EQ(ReadFile(dir_.File("out/b.y4m")), OneRun("hdr", "in/b.y4m"));
}

// Cores divided by the threads each worker keeps busy and three quarters of the memory divided by
// each worker's need both set a limit. The smaller one counts, held between 1 and 256.
TEST(BatchWorkers, CoresAndMemoryBoundTheWorkers) {
    using norbtool::WorkerBudget;
    struct Case {
        WorkerBudget budget;
        int32_t workers;
    };
    // 64 bits wide because the products below pass the 32-bit range: 1024 * gib is 2 to the power
    // of 40.
    const int64_t gib = int64_t{1} << 30;
    // Each budget reads cores, memory, threads per worker, memory per worker, and a memory of 0
    // sets no limit. First row: 16 / 3 = 5. Second: 16 / 5 = 3, below the 12 that memory allows.
    // Third: 3 GiB of the 4 count, so 3 workers despite 64 cores. Fourth: 2 / 5 = 0, raised to 1.
    const Case cases[] = {
        {{16, 0, 3, 0}, 5},               // cores alone
        {{16, 16 * gib, 5, gib}, 3},      // a busy encoder each
        {{64, 4 * gib, 1, gib}, 3},       // three quarters of the memory
        {{2, 64 * gib, 5, gib}, 1},       // at least one
        {{8, gib, 1, 2 * gib}, 1},        // even when one does not fit
        {{1024, 1024 * gib, 1, 1}, 256},  // at most 256
    };
    for (const Case &c : cases) EXPECT_EQ(norbtool::WorkersFor(c.budget), c.workers);
}

}  // namespace
