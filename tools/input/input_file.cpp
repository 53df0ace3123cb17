/*
 * Opens a path or standard input once and serves its bytes through one descriptor, with look-ahead
 * for telling formats apart. Open must succeed first; it also sets size_, and a value of 0 or more
 * is what the other methods take to mean a regular file. Peek leaves a regular file's offset
 * alone, while from a pipe it moves bytes into peeked_, which Read drains before it touches the
 * descriptor again. Stream wraps the object itself as a stdio stream, so stdio reads pass through
 * the same look-ahead.
 */
#include "tools/input/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "tools/media/y4m.h"

namespace norbtool {
namespace {

// "concat:a.mp4", "file:in.mp4", "subfile,,start,0,end,0,,:in.mp4": the
// shape of FFmpeg's URLs, a protocol name and a colon before any slash.
bool LooksLikeUrl(const std::string &path) {
    // A slash before the colon rules a URL out, so dir/a:b.mp4 is a plain path; with no slash,
    // find gives npos, which is not below colon.
    const size_t colon = path.find(':');
    if (colon == std::string::npos || colon == 0 || path.find('/') < colon) return false;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (!std::isalnum(c) && c != ',' && c != '+' && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

ssize_t CookieRead(void *cookie, char *buffer, size_t size) {
    return static_cast<InputFile *>(cookie)->Read(buffer, size);
}

int CookieSeek(void *cookie, off64_t *offset, int whence) {
    const int64_t at = static_cast<InputFile *>(cookie)->Seek(*offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

}  // namespace

InputFile::~InputFile() {
    // The stream goes first: it has no close callback, so fclose leaves fd_ open for the next
    // line, and standard input stays open because owns_fd_ is false.
    if (stream_ != nullptr) std::fclose(stream_);
    if (owns_fd_ && fd_ >= 0) close(fd_);
}

bool InputFile::Open(const std::string &path, std::string *error) {
    if (path == "-") {
        name_ = "standard input";
        fd_ = STDIN_FILENO;
        owns_fd_ = false;
        // A process can be started with descriptor 0 closed; asking for its flags reveals that
        // here and not at the first read.
        if (fcntl(fd_, F_GETFD) < 0) {
            *error = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
    } else {
        name_ = path;
        do {
            fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) {
            const int code = errno;
            *error = "cannot open input " + Shown(path) + ": " + std::strerror(code);
            if (code == ENOENT && LooksLikeUrl(path))
                *error +=
                    "; norb reads INPUT as a file name (or - for standard input), not as one of FFmpeg's URLs: "
                    "give the file's own name";
            return false;
        }
        owns_fd_ = true;
    }
    struct stat st;
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<int64_t>(st.st_size);
    return true;
}

std::string InputFile::Peek(size_t n) {
    if (seekable()) {
        // A regular file is read ahead where it stands, without moving.
        const off_t at = lseek(fd_, 0, SEEK_CUR);
        std::string head(n, '\0');
        ssize_t got = 0;
        do {
            got = at < 0 ? -1 : pread(fd_, &head[0], n, at);
        } while (got < 0 && errno == EINTR);
        head.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return head;
    }
    while (peeked_.size() - peeked_at_ < n) {
        char buffer[4096];
        // Asks for no more than is missing: with n = 10 and 4 bytes held, at most 6 are read.
        const size_t want = std::min(sizeof(buffer), n - (peeked_.size() - peeked_at_));
        const ssize_t got = read(fd_, buffer, want);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // the end, or an error that the next Read reports again
        peeked_.append(buffer, static_cast<size_t>(got));
    }
    return peeked_.substr(peeked_at_, n);
}

ssize_t InputFile::Read(void *buffer, size_t n) {
    // After Peek(10) on a pipe, a Read of 4096 returns just those 10 bytes, so callers must accept
    // short counts as with read(2).
    if (peeked_at_ < peeked_.size()) {
        const size_t take = std::min(n, peeked_.size() - peeked_at_);
        std::memcpy(buffer, peeked_.data() + peeked_at_, take);
        peeked_at_ += take;
        if (peeked_at_ == peeked_.size()) {
            peeked_.clear();
            peeked_at_ = 0;
        }
        return static_cast<ssize_t>(take);
    }
    ssize_t got = 0;
    do {
        got = read(fd_, buffer, n);
    } while (got < 0 && errno == EINTR);
    return got;
}

int64_t InputFile::Seek(int64_t offset, int whence) {
    if (!seekable()) {
        errno = ESPIPE;
        return -1;
    }
    return static_cast<int64_t>(lseek(fd_, static_cast<off_t>(offset), whence));
}

std::FILE *InputFile::Stream() {
    if (stream_ == nullptr) {
        cookie_io_functions_t io = {};
        io.read = CookieRead;
        if (seekable()) io.seek = CookieSeek;
        stream_ = fopencookie(this, "rb", io);
    }
    return stream_;
}

}  // namespace norbtool
