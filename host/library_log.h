// The library's log for one run of a host: where it goes (a temporary file by
// default, so that no norb.log appears in the user's directory) and what a
// refusal says, in words and with the library's failed condition.
#pragma once

#include <cstdint>
#include <string>

namespace norbhost {

// Called with a temporary log's path when a named one is created and when it
// is removed or kept (the tool removes its temporary files when interrupted).
struct TempFileHooks {
    void (*created)(const std::string &path) = nullptr;
    void (*gone)(const std::string &path) = nullptr;
};


class LibraryLog {
public:
    explicit LibraryLog(TempFileHooks hooks = TempFileHooks()) : hooks_(hooks) {}
    ~LibraryLog();
    LibraryLog(const LibraryLog &) = delete;
    LibraryLog &operator=(const LibraryLog &) = delete;

    // Points NORB_LOG_FILE at path (refused, with the reason, when it cannot
    // be written: a missing folder, a FIFO that no program reads), or at a new
    // temporary file when path is empty: made in $TMPDIR, else /tmp or
    // /var/tmp, and unnamed from the start (the library opens it as
    // /proc/<pid>/fd/N), so that nothing is left however the run ends. Call
    // before the first NORB_Init.
    bool Setup(const std::string &path, std::string *error);
    const std::string &path() const { return path_; }
    // Keeps a temporary log past the run under a name of its own
    // (norb-log-XXXXXX beside where it was made; path() then gives it), so
    // that a refusal can point the user at it.
    void Keep() const;

    // The first failed check in the log: its condition text and the function
    // that holds it. False when the log holds none.
    bool FailedCheck(std::string *condition, std::string *function) const;

private:
    TempFileHooks hooks_;
    mutable std::string path_;
    std::string folder_;              // of a temporary log
    int fd_ = -1;                     // an unnamed temporary log, open for the library
    mutable bool temporary_ = false;  // removed by the destructor
};

// What an XERROR_ code means, in a few words ("invalid parameters").
std::string ErrorCodeText(uint32_t code);
// The code's name ("XERROR_RUN").
std::string ErrorCodeName(uint32_t code);

// One line for a library call that failed: what failed, the code in words and
// the failed condition from the log when there is one.
std::string DescribeRefusal(const std::string &what, uint32_t code, const LibraryLog &log);
// The same line for a run that ends with the refusal: the log is kept and
// the line names it.
std::string DescribeRefusalAndKeepLog(const std::string &what, uint32_t code, const LibraryLog &log);

}  // namespace norbhost
