// INPUT, opened once by its plain name ("-": standard input), never as one
// of FFmpeg's URL forms (file:, pipe:, concat:, ...). The bytes a format
// sniff peeks at are handed out again to whichever reader takes the stream
// (the y4m reader through a stdio stream, FFmpeg's demuxers through their
// read callback), so that a pipe or FIFO is read once, in order, through
// one descriptor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace norbtool {

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // False with one line naming the path and the reason.
    bool Open(const std::string &path, std::string *error);
    // The input in messages: its path, or "standard input".
    const std::string &name() const { return name_; }

    // The first n bytes still to be read (fewer when the stream is shorter),
    // left to be read again.
    std::string Peek(size_t n);
    // As read(2), the peeked bytes first: 0 at the end, -1 with errno set.
    ssize_t Read(void *buffer, size_t n);
    // A regular file, which can be sought and has a size.
    bool seekable() const { return size_ >= 0; }
    int64_t size() const { return size_; }
    // As lseek(2), on a regular file only (-1 with errno ESPIPE otherwise).
    int64_t Seek(int64_t offset, int whence);
    // A stdio stream reading through Read (and Seek), closed with this.
    std::FILE *Stream();

private:
    int fd_ = -1;
    bool owns_fd_ = false;
    std::string name_;
    int64_t size_ = -1;
    std::string peeked_;  // of a pipe: read ahead, handed out from peeked_at_
    size_t peeked_at_ = 0;
    std::FILE *stream_ = nullptr;
};

}  // namespace norbtool
