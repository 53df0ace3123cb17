// Helpers shared by the test programs: a log file per test, frames with
// owned aligned planes, real clips from tests/data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "norb.h"

namespace norbtest {

// The condition text of the module-record check every module's run and
// destroy begin with.
inline constexpr const char *kRecordText =
    "api != ((void *)0) && api->run != ((void *)0) && api->destroy != ((void *)0) && api->param_out != ((void *)0)";

// Points NORB_LOG_FILE at a fresh file for the lifetime of the object, so a
// test reads back exactly the lines the library wrote.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::string &path() const { return path_; }
    std::string Text() const;
    std::vector<std::string> Lines() const;
    // The condition texts of the long-form level-1 lines, in order: what
    // stands between "]:  \t(" and ") in func (".
    std::vector<std::string> Conditions() const;
    // The function names of those lines, in order.
    std::vector<std::string> Functions() const;
    // Empties the file.
    void Clear() const;

private:
    std::string path_;
    std::string previous_;
    bool had_previous_ = false;
};

// A YUV 4:2:0 frame (or luma only) whose planes the test owns. Each plane is
// stride x height bytes, starting at a 16-byte boundary plus `offset`.
class Frame {
public:
    Frame() = default;
    // Chroma of (w + 1) / 2 x (h + 1) / 2, strides equal to the widths
    // unless given.
    Frame(int32_t width, int32_t height, int32_t luma_stride = 0, int32_t chroma_stride = 0, int32_t offset = 0);
    // Any geometry.
    static Frame WithGeometry(const InstanceConfig &config, int32_t offset = 0);
    // A copy gets planes of its own at the same alignment (the heap's own
    // alignment is only 8 bytes on 32-bit Windows). A move keeps the blocks.
    Frame(const Frame &other);
    Frame &operator=(const Frame &other);
    Frame(Frame &&) noexcept = default;
    Frame &operator=(Frame &&) noexcept = default;

    InstanceConfig Config() const;
    // The record handed to NORB_Process (colour NORB_COLOR_SPACE_YUV420P).
    FrameBuffer Buffer(int32_t color = NORB_COLOR_SPACE_YUV420P);

    uint8_t *Plane(int i) { return planes_[i].data() + offset_ + lead_[i]; }
    const uint8_t *Plane(int i) const { return planes_[i].data() + offset_ + lead_[i]; }
    uint8_t &At(int i, int32_t row, int32_t col) { return Plane(i)[static_cast<size_t>(row) * stride_[i] + col]; }
    uint8_t At(int i, int32_t row, int32_t col) const { return Plane(i)[static_cast<size_t>(row) * stride_[i] + col]; }
    int32_t Width(int i) const { return width_[i]; }
    int32_t Height(int i) const { return height_[i]; }
    int32_t Stride(int i) const { return stride_[i]; }

    // Fills every byte of the plane (padding included) with value.
    void Fill(int i, uint8_t value);
    // Fills every byte of every plane from a seeded generator.
    void FillRandom(uint32_t seed);
    // The visible pixels of plane i, row by row (padding excluded).
    std::vector<uint8_t> Pixels(int i) const;
    // All bytes of plane i, padding included.
    std::vector<uint8_t> Bytes(int i) const;
    bool operator==(const Frame &other) const;

private:
    void Allocate();
    int32_t width_[3] = {0, 0, 0};
    int32_t height_[3] = {0, 0, 0};
    int32_t stride_[3] = {0, 0, 0};
    int32_t offset_ = 0;
    size_t lead_[3] = {0, 0, 0};
    std::vector<uint8_t> planes_[3];
};

// A clip read from a YUV4MPEG2 file (4:2:0 or mono).
struct Clip {
    int32_t width = 0;
    int32_t height = 0;
    bool mono = false;
    std::vector<Frame> frames;
};
// Reads tests/data/<name> (or an absolute path); fails the test on error.
Clip ReadY4m(const std::string &name);
// Path of a file in tests/data.
std::string DataPath(const std::string &name);

// A processing request over the whole frame.
ProcessParam WholeFrame(int32_t type, const Frame &frame, int32_t strength = 3, int32_t option = 3,
                        int32_t video_mode = 0);

// FNV-1a over the visible pixels of every plane (for pinned outputs).
uint64_t FrameHash(const Frame &frame);

// The condition texts of the shared kernels' precondition lines in captured
// standard output ("<condition> failed at filter:<line>."), in order; any
// other line comes back as "unexpected line: " and the line.
std::vector<std::string> PrintedConditions(const std::string &out);

// Opens an instance for the frame's geometry and releases it at the end.
class Instance {
public:
    explicit Instance(const InstanceConfig &config);
    ~Instance();
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;
    uint32_t init_result() const { return init_; }
    InstanceHandle *get() const { return hd_; }
    InstanceHandle **ptr() { return &hd_; }
    uint32_t Process(const ProcessParam &param, Frame &frame, int32_t color = NORB_COLOR_SPACE_YUV420P);

private:
    InstanceHandle *hd_ = nullptr;
    uint32_t init_ = XERROR_HANDLE;
};

}  // namespace norbtest
