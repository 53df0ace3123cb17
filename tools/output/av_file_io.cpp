/*
 * Lets FFmpeg write through a stdio FILE: the context made by Open reaches the FILE and the error
 * number through state_. Destruction frees the context without flushing it, so avio_flush must
 * come first, and leaves the FILE open.
 */
#include "tools/output/av_file_io.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>

#include <cerrno>

namespace norbtool {
namespace {

// libavformat 61 made the callback's buffer const, so the signature follows the version.
int WriteFile(void *opaque,
#if LIBAVFORMAT_VERSION_MAJOR >= 61
              const
#endif
              uint8_t *buf,
              int size) {
    AvFileWriter::State *state = static_cast<AvFileWriter::State *>(opaque);
    if (std::fwrite(buf, 1, static_cast<size_t>(size), state->file) != static_cast<size_t>(size)) {
        state->error_number = errno != 0 ? errno : EIO;
        return AVERROR(state->error_number);
    }
    return size;
}

int64_t SeekFile(void *opaque, int64_t offset, int whence) {
    AvFileWriter::State *state = static_cast<AvFileWriter::State *>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        // Flushing first makes st_size count bytes still in stdio's buffer.
        if (std::fflush(state->file) != 0 || fstat(fileno(state->file), &st) != 0) return AVERROR(errno);
        return st.st_size;
    }
    // AVSEEK_FORCE is FFmpeg's own flag, meaningless to fseeko.
    if (fseeko(state->file, offset, whence & ~AVSEEK_FORCE) != 0) return AVERROR(errno);
    return ftello(state->file);
}

}  // namespace

AvFileWriter::~AvFileWriter() {
    if (avio_ != nullptr) {
        // libavformat may have replaced the buffer Open allocated, so it is freed through the
        // context.
        av_freep(&avio_->buffer);
        avio_context_free(&avio_);
    }
}

AVIOContext *AvFileWriter::Open(std::FILE *file) {
    state_.file = file;
    struct stat st;
    seekable_ = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
    constexpr int kBufferBytes = 1 << 16;
    uint8_t *buffer = static_cast<uint8_t *>(av_malloc(kBufferBytes));
    // Without a seek callback, as for a pipe, the context is unseekable.
    avio_ = buffer == nullptr ? nullptr
                              : avio_alloc_context(buffer, kBufferBytes, 1, &state_, nullptr, &WriteFile,
                                                   seekable_ ? &SeekFile : nullptr);
    if (avio_ == nullptr) av_free(buffer);
    return avio_;
}

}  // namespace norbtool
