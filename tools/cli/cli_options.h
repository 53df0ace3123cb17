// The tool's functions and their options: names, defaults, accepted ranges,
// help texts and the parsing of a command line into a request. Shared with
// other hosts of the library (integrations take the same names and values).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "norb.h"
#include "host/settings.h"
#include "tools/cli/frame_range.h"

namespace norbtool {

// The functions and their settings come from the host layer's table.
using namespace norbhost;

const FunctionInfo *FindFunction(const std::string &name);

// HDR styles by name: never 0, always 1, dark 2. Returns -1 for other texts.
int32_t HdrStyleFromName(const std::string &name);
const char *HdrStyleName(int32_t style);

struct RunRequest {
    const FunctionInfo *function = nullptr;
    std::string input;
    std::string output;
    int32_t strength = 0;
    bool has_strength = false;  // --strength given
    int32_t option = 0;
    bool has_roi = false;
    NORB_Rect roi = {0, 0, 0, 0};
    bool spatial = false;    // denoise: per-frame bilateral (video_mode 0)
    bool per_frame = false;  // HDR: no temporal state (video_mode 0)
    int32_t raw_width = 0;   // --size, for raw input
    int32_t raw_height = 0;
    bool pad = true;  // extend refused widths and left-out rows (--no-pad: refuse them)
    std::string preview;
    int64_t preview_frame = -1;  // -1: the middle frame (the first when the length is unknown)
    bool quiet = false;
    std::string log;   // --log FILE; empty: a temporary file for the run
    FrameRange range;  // --start, --frames, --duration
    // Container input and output (FFmpeg's libraries).
    int32_t stream = -1;    // --stream N: the video stream enhanced (-1: the first)
    std::string codec;      // --codec NAME (empty: the container's usual codec)
    int32_t crf = -1;       // --crf N (-1: the encoder's default)
    std::string preset;     // --preset NAME
    bool lossless = false;  // --lossless: FFV1
    // Many files (norb FN IN... OUTDIR/): the inputs as named (a folder
    // stands for its video files) and OUTPUT the folder.
    bool batch = false;
    std::vector<std::string> inputs;
    bool overwrite = false;  // -y: an existing output of a batch is replaced
    int32_t jobs = 0;        // --jobs N: workers (0: from the machine's cores and memory)
    // --segment K/N: enhance and write segment K (from 1) of the N the
    // input splits into (0/0: the whole range).
    int32_t segment_index = 0;
    int32_t segment_count = 0;
    // The options as given, less -y and --jobs: each worker's own run of
    // the tool takes them.
    std::vector<std::string> forwarded;
};

struct SampleRequest {
    std::string output;
    int32_t frames = 30;
    int32_t width = 320;
    int32_t height = 240;
    int32_t noise = 8;  // standard deviation of the added luma noise
    bool quiet = false;
};

struct Command {
    enum class Kind { kRun, kSample, kPlan, kJoin, kHelp, kVersion, kError } kind = Kind::kError;
    RunRequest run;  // kRun, kPlan; kJoin: input, output, inputs (the parts), stream, quiet
    SampleRequest sample;
    std::string text;  // kHelp: the help text; kError: the message
};

// Names of the standard output itself (/dev/stdout, /dev/fd/1,
// /proc/self/fd/1): once the tool points descriptor 1 at standard error they
// would name standard error, so as OUTPUT they mean "-".
bool IsStdoutName(const std::string &path);
// True when path names a folder (or a link to one).
bool IsFolder(const std::string &path);

// Parses argv (argv[0] is the program name).
Command ParseCommandLine(int argc, const char *const *argv);

std::string MainHelp();
std::string FunctionHelp(const FunctionInfo &function);
std::string SampleHelp();
std::string VersionText();
// True when the tool was built with FFmpeg's libraries (container input and output).
bool HasContainers();

// ProcessParam.video_mode the tool uses for a request on frames of this size.
int32_t VideoModeFor(const RunRequest &request, int32_t width, int32_t height);

}  // namespace norbtool
