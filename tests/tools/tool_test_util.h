// Helpers of the tool tests: a scratch folder per test, clips written to it,
// and runs of the norb binary with its exit status and both output streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/media/y4m.h"

namespace tooltest {

// A fresh folder, removed with its contents by the destructor.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    std::string File(const std::string &name) const { return path_ + "/" + name; }
    // Names of the entries, sorted.
    std::vector<std::string> Entries() const;

private:
    std::string path_;
};

// Names of the entries of a folder, sorted.
std::vector<std::string> DirEntries(const std::string &path);

struct Clip {
    std::string header;  // y4m header line without its line feed
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::string> params;  // per frame, the text after "FRAME" (may be left empty)
};

// A synthetic 4:2:0 clip (norb sample's frames) with a plain header.
Clip SampleClip(int32_t width, int32_t height, int32_t frames, int32_t noise = 8);
std::string ClipBytes(const Clip &clip);
void WriteFile(const std::string &path, const std::string &bytes);
std::string ReadFile(const std::string &path);
bool FileExists(const std::string &path);
// Splits y4m bytes; false when they are not a whole y4m stream.
bool ParseClip(const std::string &bytes, Clip *clip, std::string *error);

struct ToolRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs norb with args in folder cwd, standard input from stdin_path (empty:
// /dev/null). NORB_LOG_FILE is unset for the run; env adds "NAME=value"
// settings.
ToolRun RunNorb(const std::vector<std::string> &args, const std::string &cwd, const std::string &stdin_path = "",
                const std::vector<std::string> &env = {});
// Runs a command line with bash (pipefail set) in cwd; NORB_TOOL names the
// norb binary.
ToolRun RunShell(const std::string &command, const std::string &cwd);
// Path of the norb binary under test.
std::string NorbPath();
// The lines of a text.
std::vector<std::string> Lines(const std::string &text);
// True when a program of that name is on PATH.
bool OnPath(const std::string &program);

}  // namespace tooltest
