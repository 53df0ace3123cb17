// Many files in one command (norb FN [options] IN... OUTDIR/): the plan of
// the batch (which file goes where, checked before any work), the number of
// workers the machine takes, and the run of one norb process per file on up
// to that many workers at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/cli/cli_options.h"

namespace norbtool {

// One file of a batch: where it comes from and where it goes.
struct BatchItem {
    std::string input;
    std::string output;
};

// The files of request.inputs (a folder stands for the video files in it,
// in name order, its hidden files and subfolders left out), each written to
// OUTDIR under its own name. False with a one-line message, before any file
// is written, for an input that is missing, two inputs of one name, or an
// existing output without -y.
bool PlanBatch(const RunRequest &request, std::vector<BatchItem> *items, std::string *error);

// What the machine offers a batch and what one worker takes of it.
struct WorkerBudget {
    int64_t cores = 1;
    int64_t available_bytes = 0;  // memory free for the run (0: unknown)
    int64_t threads_per_worker = 1;
    int64_t bytes_per_worker = 0;  // the library's instance and the frames in flight (0: unknown)
};

// Workers the budget takes: the cores each worker's threads leave, and no
// more than three quarters of the free memory holds; at least 1.
int32_t WorkersFor(const WorkerBudget &budget);

// The budget of this machine for the request, on frames of width x height
// (the largest of the batch).
WorkerBudget MachineBudget(const RunRequest &request, int32_t width, int32_t height);

// One run of the tool: its arguments after the program name, and the name
// its messages are told under.
struct ToolTask {
    std::vector<std::string> args;
    std::string label;
};

// Runs the tasks on up to workers norb processes at a time, each one's
// messages shown under its label once it ends, the batch's progress on
// standard error. Returns the labels of the tasks that failed.
std::vector<std::string> RunTasks(const std::vector<ToolTask> &tasks, int32_t workers, const std::string &title,
                                  bool quiet);

// norb FN IN... OUTDIR/: the whole command; the exit status. With fewer
// files than workers each file takes its share of them as segments.
int RunBatch(const RunRequest &request);

}  // namespace norbtool
