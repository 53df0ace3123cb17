// The tool's commands: one function over a stream, and the sample clip.
// Each returns the process exit status and reports errors as one line on
// standard error.
#pragma once

#include "tools/cli/cli_options.h"

namespace norbtool {

int RunFunction(const RunRequest &request);
// One file over request.jobs workers, in segments where its mode allows
// (one line says how many, or why it runs in one piece), joined into OUTPUT.
int RunSegmented(const RunRequest &request);
// norb plan FN [options] --jobs N IN OUT: the commands of the segments and
// of their join, one a line, for a farm to run.
int RunPlan(const RunRequest &request);
// norb join IN OUT PART...: the parts of IN's segments joined into OUT.
int RunJoin(const RunRequest &request);
int RunSample(const SampleRequest &request);
// Parses the command line and runs it.
int Main(int argc, const char *const *argv);

}  // namespace norbtool
