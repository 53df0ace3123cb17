// Where frames go: a file written under a temporary name beside it and
// renamed into place only when the run succeeds (keeping the permission bits
// of the file it replaces, and never replacing one the user cannot write),
// or the original standard output, or a device or FIFO named as OUTPUT
// (written directly). The library's kernels may print a line on standard
// output; once GuardStdout has run, descriptor 1 points at standard error
// and only frames reach the original standard output.
#pragma once

#include <cstdio>
#include <string>

namespace norbtool {

// Keeps a duplicate of the original standard output for frames and points
// descriptor 1 at standard error. Idempotent; returns the frames descriptor,
// or -1 when there is no standard output to duplicate.
int GuardStdout();
// Under -q: descriptor 1 (the library's kernel lines) goes nowhere.
void SilenceStdoutLines();

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // aborts an uncommitted file
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // "-" writes to the guarded standard output (GuardStdout must have run).
    bool Open(const std::string &path, std::string *error);
    std::FILE *file() const { return file_; }
    bool is_stdout() const { return is_stdout_; }
    // Written directly (standard output, a device, a FIFO): no rename.
    bool is_stream() const { return !replacing_; }
    // Flushes and, for a file, renames it into place.
    bool Commit(std::string *error);
    // Removes the temporary file; on standard output just stops writing.
    void Abort();
    // errno of a failed Commit (EPIPE: the reader stopped), 0 otherwise.
    int error_number() const { return error_number_; }

private:
    std::string path_;
    std::string temp_path_;   // empty while the temporary file has no name
    bool replacing_ = false;  // written to a temporary file, renamed at Commit
    std::FILE *file_ = nullptr;
    bool is_stdout_ = false;
    int error_number_ = 0;
};

}  // namespace norbtool
