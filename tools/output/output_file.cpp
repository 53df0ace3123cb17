/*
 * Gives the frames one stdio stream, whether they go to standard output, a device or a regular
 * file. Open picks the route, callers write through file(), and Commit or Abort ends it. A regular
 * file is built as a temporary one that takes the target's place only in Commit, so a run that
 * stops earlier leaves the old file as it was. The guard on standard output is process-wide state,
 * shared by every OutputFile.
 */
#include "tools/output/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/output/temp_files.h"

namespace norbtool {
namespace {
int g_frames_fd = -1;
}

int GuardStdout() {
    static bool guarded = false;
    if (guarded) return g_frames_fd;
    // Text already buffered belongs to the original standard output; flushed after dup2 it would
    // land on standard error.
    std::fflush(stdout);
    // -1 when the tool was started with descriptor 1 closed; descriptor 1 is
    // taken over all the same, so that no file the tool opens later gets it.
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    guarded = true;
    g_frames_fd = fd;
    // Lines the library prints now reach standard error; line buffering keeps
    // them in order with the tool's own messages.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    return g_frames_fd;
}

void SilenceStdoutLines() {
    // The guard comes first: run after the switch below, it would keep a duplicate of /dev/null
    // for the frames.
    GuardStdout();
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    dup2(null, STDOUT_FILENO);
    close(null);
}

OutputFile::~OutputFile() { Abort(); }

bool OutputFile::Open(const std::string &path, std::string *error) {
    path_ = path;
    if (path == "-") {
        const int guarded = GuardStdout();
        // A duplicate, so that closing file_ leaves the guarded descriptor open.
        const int fd = guarded < 0 ? -1 : dup(guarded);
        file_ = fd < 0 ? nullptr : fdopen(fd, "wb");
        if (file_ == nullptr) {
            if (fd >= 0) close(fd);
            *error = std::string("cannot write to standard output: ") + std::strerror(errno);
            return false;
        }
        is_stdout_ = true;
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
        return true;
    }
    if (!CheckReplaceable(path, "output", error)) return false;
    bool in_place = false;
    path_ = RenameTarget(path, &in_place);
    if (in_place) {
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) {
            *error = "cannot open output " + path + ": " + std::strerror(errno);
            return false;
        }
    } else {
        const int fd = CreateTempBeside(path_, &temp_path_);
        if (fd < 0) {
            *error = "cannot create output " + path + ": " + std::strerror(errno);
            return false;
        }
        // temp_path_ can still be empty here, because the temporary file may have no name yet;
        // this flag is what tells Commit to replace the target.
        replacing_ = true;
        file_ = fdopen(fd, "wb");
        if (file_ == nullptr) {
            *error = "cannot create output " + path + ": " + std::strerror(errno);
            close(fd);
            Abort();
            return false;
        }
    }
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    return true;
}

bool OutputFile::Commit(std::string *error) {
    if (file_ == nullptr) return false;
    // Flushed before the replacement, so that a write error such as a full disk shows while the
    // old file is still there.
    if (std::fflush(file_) != 0) {
        error_number_ = errno;
        *error = std::string("cannot write output: ") + std::strerror(error_number_);
        Abort();
        return false;
    }
    // In place while the file is still open: an unnamed one is named through
    // its descriptor.
    if (replacing_ && !ReplaceWithTemp(fileno(file_), temp_path_, path_)) {
        *error = "cannot write output " + path_ + ": " + std::strerror(errno);
        temp_path_.clear();  // removed by ReplaceWithTemp
        Abort();
        return false;
    }
    replacing_ = false;
    temp_path_.clear();
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) {
        error_number_ = errno;
        *error = std::string("cannot write output: ") + std::strerror(error_number_);
        return false;
    }
    return true;
}

// Does nothing when repeated or after a successful Commit, so the destructor can call it
// unconditionally. An unnamed temporary file disappears with its last descriptor; a named one has
// to be unlinked.
void OutputFile::Abort() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_path_.empty()) {
        unlink(temp_path_.c_str());
        UnregisterTempFile(temp_path_);
        temp_path_.clear();
    }
    replacing_ = false;
}

}  // namespace norbtool
