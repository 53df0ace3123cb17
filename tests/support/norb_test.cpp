/*
 * Gives the tests a private log file, frames with aligned planes, clips read from disk and a
 * wrapper that opens and releases an instance. LogCapture steers the library through the
 * NORB_LOG_FILE environment variable, which the whole process shares, and reads the file back
 * afresh on each query. A Frame owns its planes and lends out pointers through Buffer, so
 * Instance::Process leaves its result in the frame it was given. Comparison and hashing both go
 * through Pixels and therefore ignore row padding.
 */
#include "support/norb_test.h"

#include "support/forms.h"

#include "host/log_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#if defined(_WIN32)
#include <process.h>
#define NORB_GETPID _getpid
#else
#include <unistd.h>
#define NORB_GETPID getpid
#endif

namespace norbtest {
namespace {
// A null value unsets the variable, which lets ~LogCapture bring back a state in which
// NORB_LOG_FILE was not set at all.
void SetEnv(const char *name, const char *value) {
#if defined(_WIN32)
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

std::string TempDir() {
#if defined(_WIN32)
    const char *dir = std::getenv("TEMP");
    return dir ? dir : ".";
#else
    const char *dir = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset; otherwise the log path would start at the
    // root folder.
    return dir && dir[0] ? dir : "/tmp";
#endif
}

// Together with the process id this keeps log names apart, both between captures in one program
// and between test programs running side by side. Atomic, so captures made on different threads
// also get different numbers.
std::atomic<int> g_log_counter{0};
}  // namespace

LogCapture::LogCapture() {
    // The old value is copied into a string before SetEnv runs, because changing the environment
    // may invalidate the pointer getenv returned. had_previous_ tells a variable set to nothing
    // from one not set.
    const char *old = std::getenv("NORB_LOG_FILE");
    if (old) {
        had_previous_ = true;
        previous_ = old;
    }
    std::ostringstream name;
    name << TempDir() << "/norb-test-" << NORB_GETPID() << "-" << g_log_counter++ << ".log";
    path_ = name.str();
    // Creates the file, or empties one left behind under the same name, before the library is
    // pointed at it.
    Clear();
    SetEnv("NORB_LOG_FILE", path_.c_str());
}

LogCapture::~LogCapture() {
    // Restored before the file is removed, so the variable does not name a deleted file. Nested
    // captures must end in reverse order of creation, since each puts back the value it found.
    SetEnv("NORB_LOG_FILE", had_previous_ ? previous_.c_str() : nullptr);
    std::remove(path_.c_str());
}

std::string LogCapture::Text() const {
    // Read as text, as it was written: on Windows the library's lines end in
    // CR LF in the file and in LF here, as on every other platform.
    std::ifstream in(path_);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> LogCapture::Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(Text());
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

namespace {
// The text and function of a failed check's line (the host layer's reader).
bool ParseLong(const std::string &line, std::string *text, std::string *func) {
    norbhost::LogLine parsed;
    // Lines that do not parse, or are no failed check, are turned down here and skipped by
    // Conditions and Functions.
    if (!norbhost::ParseLogLine(line.data(), line.size(), &parsed) || !norbhost::IsFailedCheck(parsed)) return false;
    text->assign(parsed.text, parsed.text_size);
    func->assign(parsed.function, parsed.function_size);
    return true;
}
}  // namespace

std::vector<std::string> LogCapture::Conditions() const {
    std::vector<std::string> out;
    for (const std::string &line : Lines()) {
        std::string text, func;
        if (ParseLong(line, &text, &func)) out.push_back(text);
    }
    return out;
}

// Filters the same lines in the same order as Conditions, so entry i of both lists belongs to the
// same log line.
std::vector<std::string> LogCapture::Functions() const {
    std::vector<std::string> out;
    for (const std::string &line : Lines()) {
        std::string text, func;
        if (ParseLong(line, &text, &func)) out.push_back(func);
    }
    return out;
}

void LogCapture::Clear() const {
    // Opening for writing truncates the file, or creates it if it is absent.
    std::FILE *f = std::fopen(path_.c_str(), "w");
    if (f) std::fclose(f);
}

Frame::Frame(int32_t width, int32_t height, int32_t luma_stride, int32_t chroma_stride, int32_t offset) {
    width_[0] = width;
    height_[0] = height;
    // Chroma rounds up so that an odd last column or row still has a sample: a luma width of 175
    // gives (175 + 1) / 2 = 88.
    width_[1] = width_[2] = (width + 1) / 2;
    height_[1] = height_[2] = (height + 1) / 2;
    // A stride of 0 stands for the plane's width. A stride given here must not be below the width,
    // because Pixels reads a full width from each row.
    stride_[0] = luma_stride ? luma_stride : width;
    stride_[1] = stride_[2] = chroma_stride ? chroma_stride : width_[1];
    offset_ = offset;
    Allocate();
}

Frame Frame::WithGeometry(const InstanceConfig &config, int32_t offset) {
    // Takes each plane's numbers as given and derives nothing, so chroma need not be half of luma
    // as in the other constructor.
    Frame f;
    for (int i = 0; i < 3; ++i) {
        f.width_[i] = config.width[i];
        f.height_[i] = config.height[i];
        f.stride_[i] = config.stride[i];
    }
    f.offset_ = offset;
    f.Allocate();
    return f;
}

Frame::Frame(const Frame &other) { *this = other; }

Frame &Frame::operator=(const Frame &other) {
    // Needed for correctness, not speed: Allocate below zeroes the planes, which in a
    // self-assignment are also the source.
    if (this == &other) return *this;
    for (int i = 0; i < 3; ++i) {
        width_[i] = other.width_[i];
        height_[i] = other.height_[i];
        stride_[i] = other.stride_[i];
    }
    offset_ = other.offset_;
    Allocate();
    for (int i = 0; i < 3; ++i) {
        // The two blocks may start at different distances from a 16-byte boundary, so bytes move
        // from lead to lead. Leaving out the larger lead keeps both ends inside blocks of equal
        // size. With leads 0 and 8 in blocks of 132 bytes, 124 are copied, which covers the offset
        // and the whole plane.
        const size_t lead = std::max(lead_[i], other.lead_[i]);
        std::memcpy(planes_[i].data() + lead_[i], other.planes_[i].data() + other.lead_[i], planes_[i].size() - lead);
    }
    return *this;
}

void Frame::Allocate() {
    for (int i = 0; i < 3; ++i) {
        const size_t bytes = static_cast<size_t>(stride_[i]) * height_[i];
        // The 32 spare bytes take the lead, at most 15, and leave at least 17 bytes behind the
        // plane.
        planes_[i].assign(bytes + 32 + offset_, 0);
        const uintptr_t base = reinterpret_cast<uintptr_t>(planes_[i].data());
        // Distance to the next 16-byte boundary: an address ending in 8 gives 8, and the outer
        // mask turns 16 into 0 for one already aligned. It holds for this block only, so a new
        // allocation needs a new lead.
        lead_[i] = (16 - (base & 15)) & 15;
    }
}

InstanceConfig Frame::Config() const {
    InstanceConfig c{};
    for (int i = 0; i < 3; ++i) {
        c.stride[i] = stride_[i];
        c.width[i] = width_[i];
        c.height[i] = height_[i];
    }
    return c;
}

// The record points into this frame's planes; it goes stale once the frame is destroyed or
// assigned to.
FrameBuffer Frame::Buffer(int32_t color) {
    FrameBuffer b{};
    b.color = color;
    for (int i = 0; i < 3; ++i) {
        b.ptr[i] = Plane(i);
        b.stride[i] = stride_[i];
        b.width[i] = width_[i];
        b.height[i] = height_[i];
    }
    return b;
}

void Frame::Fill(int i, uint8_t value) { std::memset(Plane(i), value, static_cast<size_t>(stride_[i]) * height_[i]); }

void Frame::FillRandom(uint32_t seed) {
    // One generator runs through all three planes, so chroma bytes depend on the size of the
    // planes before them. The output of mt19937 is fixed by the standard, so a seed gives the same
    // bytes on every platform.
    std::mt19937 gen(seed);
    for (int i = 0; i < 3; ++i) {
        uint8_t *p = Plane(i);
        const size_t n = static_cast<size_t>(stride_[i]) * height_[i];
        for (size_t k = 0; k < n; ++k) p[k] = static_cast<uint8_t>(gen() >> 24);
    }
}

std::vector<uint8_t> Frame::Pixels(int i) const {
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(width_[i]) * height_[i]);
    for (int32_t r = 0; r < height_[i]; ++r) {
        const uint8_t *row = Plane(i) + static_cast<size_t>(r) * stride_[i];
        out.insert(out.end(), row, row + width_[i]);
    }
    return out;
}

std::vector<uint8_t> Frame::Bytes(int i) const {
    return std::vector<uint8_t>(Plane(i), Plane(i) + static_cast<size_t>(stride_[i]) * height_[i]);
}

bool Frame::operator==(const Frame &other) const {
    for (int i = 0; i < 3; ++i)
        if (Pixels(i) != other.Pixels(i)) return false;
    return true;
}

std::string DataPath(const std::string &name) {
    if (!name.empty() && name[0] == '/') return name;
    // A non-empty environment variable wins over the compiled-in folder, which is a macro of the
    // same name.
    const char *dir = std::getenv("NORB_TEST_DATA_DIR");
    return std::string(dir && dir[0] ? dir : NORB_TEST_DATA_DIR) + "/" + name;
}

// The expectations here record a failure without stopping, so a file that cannot be opened yields
// a clip with no frames.
Clip ReadY4m(const std::string &name) {
    Clip clip;
    std::ifstream in(DataPath(name), std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot open " << DataPath(name);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header.rfind("YUV4MPEG2", 0), 0u) << "not a y4m file: " << name;
    std::istringstream tags(header);
    std::string tag;
    while (tags >> tag) {
        if (tag[0] == 'W') clip.width = std::atoi(tag.c_str() + 1);
        if (tag[0] == 'H') clip.height = std::atoi(tag.c_str() + 1);
        if (tag == "Cmono") clip.mono = true;
    }
    std::string frame_line;
    while (std::getline(in, frame_line)) {
        // Only the start is compared, because a FRAME line may carry parameters after the word.
        if (frame_line.rfind("FRAME", 0) != 0) break;
        Frame f(clip.width, clip.height);
        const int planes = clip.mono ? 1 : 3;
        bool ok = true;
        for (int i = 0; i < planes && ok; ++i) {
            for (int32_t r = 0; r < f.Height(i) && ok; ++r)
                ok = static_cast<bool>(in.read(reinterpret_cast<char *>(&f.At(i, r, 0)), f.Width(i)));
        }
        // A frame cut short by the end of the file is dropped, and the complete ones before it are
        // kept.
        if (!ok) break;
        if (clip.mono) {
            // 128 is neutral chroma, so a mono clip becomes a grey 4:2:0 frame.
            f.Fill(1, 128);
            f.Fill(2, 128);
        }
        clip.frames.push_back(std::move(f));
    }
    EXPECT_FALSE(clip.frames.empty()) << "no frames in " << name;
    return clip;
}

ProcessParam WholeFrame(int32_t type, const Frame &frame, int32_t strength, int32_t option, int32_t video_mode) {
    ProcessParam p{};
    p.type = type;
    p.roi = NORB_Rect{0, 0, frame.Width(0), frame.Height(0)};
    p.video_mode = video_mode;
    p.strength = strength;
    p.option = option;
    return p;
}

uint64_t FrameHash(const Frame &frame) {
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < 3; ++i)
        for (uint8_t b : frame.Pixels(i)) {
            // The byte goes in before the multiplication, which wraps at 64 bits, so the result
            // depends on byte order. Stored hashes hold only while the constants and the plane
            // order stay as they are.
            h ^= b;
            h *= 1099511628211ull;
        }
    return h;
}

std::vector<std::string> PrintedConditions(const std::string &out) {
    static const std::regex line("(.*) failed at filter:[0-9]+\\.");
    std::vector<std::string> texts;
    size_t begin = 0;
    while (begin < out.size()) {
        const size_t end = out.find('\n', begin);
        const std::string one = out.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        std::smatch m;
        // The whole line must match: "n > 0 failed at filter:12." gives "n > 0". A line with
        // anything added is reported as unexpected instead of being dropped.
        texts.push_back(std::regex_match(one, m, line) ? m[1].str() : "unexpected line: " + one);
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return texts;
}

Instance::Instance(const InstanceConfig &config) { init_ = OpenAt(&hd_, &config); }

Instance::~Instance() {
    // hd_ starts out null, so an open that sets no handle leaves nothing to release.
    if (hd_) NORB_Release(&hd_);
}

uint32_t Instance::Process(const ProcessParam &param, Frame &frame, int32_t color) {
    FrameBuffer b = frame.Buffer(color);
    return NORB_Process(hd_, &param, &b);
}

}  // namespace norbtest
