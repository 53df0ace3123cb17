// A container written to a stdio file through FFmpeg's custom I/O: the
// tool's output files are opened by OutputFile (under a temporary name,
// renamed into place), so the muxer writes to the FILE it gives.
#pragma once

#include <cstdio>

struct AVIOContext;

namespace norbtool {

class AvFileWriter {
public:
    AvFileWriter() = default;
    ~AvFileWriter();
    AvFileWriter(const AvFileWriter &) = delete;
    AvFileWriter &operator=(const AvFileWriter &) = delete;
    // The context writing to file, seekable when file is a regular file;
    // null when out of memory.
    AVIOContext *Open(std::FILE *file);
    AVIOContext *context() const { return avio_; }
    // Whether the file can be rewound (a regular file), known once open.
    bool seekable() const { return seekable_; }
    // errno of a failed write, 0 otherwise.
    int error_number() const { return state_.error_number; }

    // What the context's callbacks write to.
    struct State {
        std::FILE *file = nullptr;
        int error_number = 0;
    };

private:
    State state_;
    AVIOContext *avio_ = nullptr;
    bool seekable_ = false;
};

}  // namespace norbtool
