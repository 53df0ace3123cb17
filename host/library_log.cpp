#include "host/library_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "norb.h"
#include "host/log_line.h"
#include "host/text.h"

namespace norbhost {

namespace {

// A new log named norb-log-XXXXXX in folder, its name in *path; -1 with
// errno set.
int NamedFileIn(const std::string &folder, std::string *path) {
    const std::string pattern = folder + "/norb-log-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) *path = name.data();
    return fd;
}

// A temporary log in folder: unnamed (O_TMPFILE) where the file system
// allows, else made and unlinked at once; -1 with errno set.
int UnnamedFileIn(const std::string &folder) {
#ifdef O_TMPFILE
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
    std::string name;
    const int made = NamedFileIn(folder, &name);
    if (made >= 0) unlink(name.c_str());
    return made;
}

// Refuses a log path the library could not write: its folder missing, a
// FIFO no program reads (opening it would wait for one), no permission.
bool CheckLogPath(const std::string &path, std::string *error) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    if (errno == ENXIO) {
        *error = "cannot write --log " + Shown(path) + ": it is a FIFO that no program reads; name a file";
        return false;
    }
    if (errno == ENOENT) {
        // Not there yet: its folder must take a new file.
        const size_t slash = path.find_last_of('/');
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        if (access(dir.c_str(), W_OK | X_OK) == 0) return true;
    }
    *error = "cannot write --log " + Shown(path) + ": " + std::strerror(errno) +
             (errno == ENOENT ? "; name a file in a folder that exists" : "; name a file you may write");
    return false;
}

}  // namespace

LibraryLog::~LibraryLog() {
    if (fd_ >= 0) close(fd_);
    if (temporary_ && fd_ < 0) {
        std::remove(path_.c_str());
        if (hooks_.gone != nullptr) hooks_.gone(path_);
    }
}

void LibraryLog::Keep() const {
    if (!temporary_) return;
    temporary_ = false;
    if (fd_ < 0) {
        if (hooks_.gone != nullptr) hooks_.gone(path_);
        return;
    }
    // A name for the unnamed log: linked where the file system allows,
    // otherwise a copy of what it holds.
    std::string name;
    const int copy = NamedFileIn(folder_, &name);
    if (copy < 0) return;
    unlink(name.c_str());
    if (linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        const int named = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        char buffer[65536];
        ssize_t got = 0;
        for (off_t at = 0; named >= 0 && (got = pread(fd_, buffer, sizeof(buffer), at)) > 0; at += got)
            if (write(named, buffer, static_cast<size_t>(got)) != got) break;
        if (named >= 0) close(named);
    }
    close(copy);
    path_ = name;
}

bool LibraryLog::Setup(const std::string &path, std::string *error) {
    if (!path.empty()) {
        if (!CheckLogPath(path, error)) return false;
        path_ = path;
        temporary_ = false;
    } else {
        // $TMPDIR, or where temporary files go when it cannot take one.
        const char *dir = std::getenv("TMPDIR");
        std::vector<std::string> folders;
        if (dir != nullptr && dir[0] != '\0') folders.push_back(dir);
        for (const char *fallback : {"/tmp", "/var/tmp"})
            if (folders.empty() || folders[0] != fallback) folders.push_back(fallback);
        // Without /proc the library could not open an unnamed log: a named
        // one, removed on a signal, is made instead.
        const bool unnamed = access("/proc/self/fd", X_OK) == 0;
        std::string tried;
        for (const std::string &folder : folders) {
            if (!unnamed) {
                const int fd = NamedFileIn(folder, &path_);
                if (fd >= 0) {
                    close(fd);
                    if (hooks_.created != nullptr) hooks_.created(path_);
                    break;
                }
                tried += (tried.empty() ? "" : ", ") + folder + " (" + std::strerror(errno) + ")";
                continue;
            }
            fd_ = UnnamedFileIn(folder);
            if (fd_ >= 0) {
                folder_ = folder;
                break;
            }
            tried += (tried.empty() ? "" : ", ") + folder + " (" + std::strerror(errno) + ")";
        }
        if (fd_ < 0 && path_.empty()) {
            *error = "cannot create a temporary log file in " + tried + "; give --log FILE";
            return false;
        }
        // By the process's number, not /proc/self: a program this one starts
        // inherits NORB_LOG_FILE and must not take it for a descriptor of its own.
        if (fd_ >= 0) path_ = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd_);
        temporary_ = true;
    }
    if (setenv("NORB_LOG_FILE", path_.c_str(), 1) != 0) {
        *error = std::string("cannot set NORB_LOG_FILE: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool LibraryLog::FailedCheck(std::string *condition, std::string *function) const {
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
        LogLine parsed;
        if (!ParseLogLine(line.data(), line.size(), &parsed) || !IsFailedCheck(parsed)) continue;
        condition->assign(parsed.text, parsed.text_size);
        function->assign(parsed.function, parsed.function_size);
        return true;
    }
    return false;
}

std::string ErrorCodeName(uint32_t code) {
    switch (code) {
    case XERROR_NONE: return "XERROR_NONE";
    case XERROR_PARAM: return "XERROR_PARAM";
    case XERROR_SIZE: return "XERROR_SIZE";
    case XERROR_MEMORY: return "XERROR_MEMORY";
    case XERROR_HANDLE: return "XERROR_HANDLE";
    case XERROR_FUNC_TYPE: return "XERROR_FUNC_TYPE";
    case XERROR_COLOR_SPACE: return "XERROR_COLOR_SPACE";
    case XERROR_RUN: return "XERROR_RUN";
    default: {
        char text[16];
        std::snprintf(text, sizeof(text), "0x%08X", code);
        return text;
    }
    }
}

std::string ErrorCodeText(uint32_t code) {
    switch (code) {
    case XERROR_NONE: return "success";
    case XERROR_PARAM: return "invalid parameters";
    case XERROR_SIZE: return "frame size not accepted";
    case XERROR_MEMORY: return "not enough memory";
    case XERROR_HANDLE: return "no usable instance (a module could not be created)";
    case XERROR_FUNC_TYPE: return "unknown function type";
    case XERROR_COLOR_SPACE: return "colour space not accepted by the function";
    case XERROR_RUN: return "the module refused the frame";
    default: return "unknown error code";
    }
}

std::string DescribeRefusal(const std::string &what, uint32_t code, const LibraryLog &log) {
    std::string text = what + ": " + ErrorCodeText(code) + " (" + ErrorCodeName(code) + ")";
    std::string condition;
    std::string function;
    if (log.FailedCheck(&condition, &function))
        text += "; the library's failed check: " + condition + " in " + function;
    return text;
}

std::string DescribeRefusalAndKeepLog(const std::string &what, uint32_t code, const LibraryLog &log) {
    log.Keep();
    return DescribeRefusal(what, code, log) + " (the library's log: " + log.path() + ")";
}

}  // namespace norbhost
