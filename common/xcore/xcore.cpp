// Logging, the log file sink and the matrix header operations.
#include "xcore/xcore.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Lines and messages that do not fit their 2048-byte buffer are cut short on
// purpose; none of the library's own comes near that length.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif

namespace {
constexpr const char *kXFile = "common/xcore/xcore.cpp";

// Local time of the moment of writing, "%Y/%m/%d %H:%M:%S".
void FormatTimeStamp(char (&out)[20]) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    if (std::strftime(out, sizeof(out), "%Y/%m/%d %H:%M:%S", &local) == 0) out[0] = '\0';
}

void BuildLong(char (&line)[kXLogBufferSize], int32_t level, const char *text, const char *func, const char *file,
               int number) {
    char stamp[20];
    FormatTimeStamp(stamp);
    std::snprintf(line, sizeof(line), "[%s level %d]:  \t(%s) in func (%s), file (%s), line (%d) \n", stamp,
                  static_cast<int>(level), text, func, file, number);
}
}  // namespace

std::atomic<XLogCallback> xLogCallback{nullptr};
std::atomic<int32_t> xLogLevel{1};

void xSetLog(XLogCallback callback, int32_t level) {
    xLogCallback.store(callback);
    xLogLevel.store(level);
}

void xLogLongTo(XLogCallback callback, int32_t level, const char *text, const char *func, const char *file, int line) {
    if (callback == nullptr) return;
    char buffer[kXLogBufferSize];
    BuildLong(buffer, level, text, func, file, line);
    callback(buffer);
}

void xLogLong(int32_t level, const char *text, const char *func, const char *file, int line) {
    if (level != 1 && level > xLogLevel.load()) return;
    xLogLongTo(xLogCallback.load(), level, text, func, file, line);
}

void xLogShort(int32_t level, const char *text) {
    const XLogCallback callback = xLogCallback.load();
    if (callback == nullptr || level > xLogLevel.load()) return;
    char buffer[kXLogBufferSize];
    std::snprintf(buffer, sizeof(buffer), "[level %d]:  \t%s\n", static_cast<int>(level), text);
    callback(buffer);
}

void xMessage(int32_t level, const char *format, ...) {
    // The message buffer belongs to the call, so instances on different
    // threads never share it.
    char message[kXLogBufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    const XLogCallback callback = xLogCallback.load();
    if (callback == nullptr || level > xLogLevel.load()) return;
    if (level == 0 || level == 3) {
        char buffer[kXLogBufferSize];
        std::snprintf(buffer, sizeof(buffer), "[level %d]:  \t%s\n", static_cast<int>(level), message);
        callback(buffer);
    } else {
        xLogLongTo(callback, level, message, "xMessage", kXFile, __LINE__);
    }
}

namespace {
// The path the user names in NORB_LOG_FILE, or null.
const char *NamedLogFile() {
    const char *path = std::getenv("NORB_LOG_FILE");
    return path != nullptr && path[0] != '\0' ? path : nullptr;
}

#if defined(_WIN32)
constexpr const char *kDefaultLogFile = "C:\\norb.log";
#else
constexpr const char *kDefaultLogFile = "norb.log";
#endif

#if !defined(_WIN32)
// The default file in the working directory is opened only when it is a
// regular file and not a symbolic link (a link there would make every host
// run in that folder write, and empty, whatever it points at), and without
// waiting for a reader (a FIFO there is refused at once); anything else means
// no log.
std::FILE *OpenDefaultLogFile(bool empty) {
    const int fd = ::open(kDefaultLogFile, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (empty && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE *file = ::fdopen(fd, "a");
    if (file == nullptr) ::close(fd);
    return file;
}
#endif

// Opens the log file for appending, emptied first when `empty` is set. A path
// named in NORB_LOG_FILE is the user's choice and opened as given.
std::FILE *OpenLogFile(bool empty) {
#if !defined(_WIN32)
    if (NamedLogFile() == nullptr) return OpenDefaultLogFile(empty);
#endif
    return std::fopen(xLogFilePath(), empty ? "w" : "a+");
}
}  // namespace

const char *xLogFilePath() {
    const char *named = NamedLogFile();
    return named != nullptr ? named : kDefaultLogFile;
}

int LogToFile(const char *text) {
    std::FILE *file = OpenLogFile(false);
    if (file == nullptr) return 0;
    std::fseek(file, 0, SEEK_END);
    std::fwrite(text, 1, std::strlen(text), file);
    std::fclose(file);
    return 0;
}

void xLogFileTruncate() {
    std::FILE *file = OpenLogFile(true);
    if (file != nullptr) std::fclose(file);
}

const char *xBuildDate() { return __DATE__; }
const char *xBuildTime() { return __TIME__; }

int32_t xElemSize(int32_t type) {
    const int32_t depth = type & 7;
    const int32_t channels = ((type >> 3) & 511) + 1;
    const int32_t shift = (0xBA50 >> (2 * depth)) & 3;
    return channels << shift;
}

void xSubMat(const XMat *src, int32_t x, int32_t y, int32_t width, int32_t height, XMat *out) {
    // Offsets in pointer-sized arithmetic: the rectangle lies inside src.
    out->data.ptr = src->data.ptr + static_cast<std::ptrdiff_t>(y) * src->step +
                    static_cast<std::ptrdiff_t>(x) * xElemSize(src->type);
    out->step = src->step;
    out->cols = width;
    out->rows = height;
    int32_t type = src->type;
    if (width < src->cols) type &= ~kXMatContinuous;
    if (height <= 1) type |= kXMatContinuous;
    out->type = type;
}

XMat xPlaneMat(uint8_t *ptr, int32_t step, int32_t rows, int32_t cols) {
    XMat mat{};
    mat.type = kXMatType8U;
    mat.step = step;
    mat.refcount = nullptr;
    mat.hdr_refcount = 0;
    mat.data.ptr = ptr;
    mat.rows = rows;
    mat.cols = cols;
    return mat;
}

bool xMatHolds(const XMat *mat, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (mat == nullptr) return false;
    if ((x | y | width | height) < 0) return false;
    if (static_cast<int64_t>(x) + width > mat->cols || static_cast<int64_t>(y) + height > mat->rows) return false;
    if (width == 0 || height == 0) return true;
    return mat->data.ptr != nullptr && mat->step >= mat->cols;
}
