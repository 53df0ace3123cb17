/*
 * Parses and writes the text framing of y4m streams, and reads and writes 8-bit planar frames with
 * or without it. VideoReader::Open takes the frame size from the header line, the caller or the
 * file name, and must succeed before Read, which then uses that one format for each frame.
 * VideoWriter needs WriteHeader before its first frame. Frames move between files and FrameBuffer
 * planes whose rows may be padded; in the file, rows and planes lie end to end. Parsing failures
 * put a message in *error, and a frame cut short is told apart from a clean end.
 */
#include "tools/media/y4m.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace norbtool {

// Replaces control bytes by visible escapes so that text from a file or path cannot drive the
// terminal: ESC followed by "[2J" becomes "\x1B[2J". The control characters U+0080 to U+009F are
// two bytes in UTF-8, C2 and then 80 to 9F, and are escaped as a pair; other UTF-8 text, such as
// C3 A9, passes unchanged.
std::string TerminalSafe(const std::string &text) {
    std::string safe;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c >= 0x20 && c != 0x7F && !c1) {
            safe.push_back(text[i]);
            continue;
        }
        const size_t n = c1 ? 2 : 1;
        for (size_t k = 0; k < n; ++k) {
            // Room for a backslash, an x, two hex digits and the terminating null.
            char hex[5];
            std::snprintf(hex, sizeof(hex), "\\x%02X", static_cast<unsigned char>(text[i + k]));
            safe += hex;
        }
        // The loop's own ++i steps over one byte; this adds the second byte of a pair.
        i += n - 1;
    }
    return safe;
}

namespace {

constexpr size_t kMaxHeaderLine = 4096;
constexpr size_t kMaxFrameLine = 1024;
constexpr int32_t kMaxDimension = 1 << 16;  // far above the library's limits; keeps sizes in range

bool ParsePositive(const std::string &text, int32_t *value) {
    // Six digits at most keep v within 999999, so the sum below cannot overflow; the limit of
    // 65536 is applied afterwards. Signs and spaces are refused, leading zeros are not: "0720"
    // gives 720. *value is left alone on failure.
    if (text.empty() || text.size() > 6) return false;
    int32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v <= 0 || v > kMaxDimension) return false;
    *value = v;
    return true;
}

// Checks the form and not the numbers: "30000:1001" and "0:0" both pass. A second colon fails the
// digit test, because just the first one is exempt.
bool ParseRatio(const std::string &text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (i != colon && (text[i] < '0' || text[i] > '9')) return false;
    return true;
}

// Sorts a C tag into accepted 4:2:0, accepted luma-only, or a refusal.
bool ParseColourTag(const std::string &tag, Chroma *chroma, std::string *error) {
    if (tag == "420jpeg" || tag == "420mpeg2" || tag == "420paldv" || tag == "420") {
        *chroma = Chroma::k420;
        return true;
    }
    if (tag == "mono") {
        *chroma = Chroma::kMono;
        return true;
    }
    // Deeper samples: 420p10, 444p12, mono16, ...
    size_t digits = tag.size();
    while (digits > 0 && tag[digits - 1] >= '0' && tag[digits - 1] <= '9') --digits;
    // For "420p10" the trailing digits start at index 4, after the p, and the depth is "10"; for
    // "mono16" the text before them is "mono". A tag made of digits alone, such as "444", leaves
    // digits at 0 and gets the general refusal below.
    const bool has_depth = digits < tag.size() && digits > 0 &&
                           (tag[digits - 1] == 'p' || tag.compare(0, digits, "mono") == 0);
    if (has_depth) {
        *error = "unsupported format: C" + Shown(tag) + " has " + tag.substr(digits) +
                 "-bit samples; norb takes 8-bit video (convert with ffmpeg -pix_fmt yuv420p)";
        return false;
    }
    *error = "unsupported format: colour space C" + Shown(tag) +
             "; norb takes 4:2:0 (C420jpeg, C420mpeg2, C420paldv, C420) or luma-only (Cmono) "
             "video (convert with ffmpeg -pix_fmt yuv420p)";
    return false;
}

// Reads one line (without its line feed) of at most limit bytes. Returns
// false at end of input before any byte; *complete is false when the line
// ended without a line feed or ran past the limit.
bool ReadLine(std::FILE *file, size_t limit, std::string *line, bool *complete) {
    line->clear();
    *complete = false;
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        if (c == '\n') {
            *complete = true;
            return true;
        }
        line->push_back(static_cast<char>(c));
        // Stops with limit + 1 bytes in the line, which lets a caller tell a line that is too long
        // from one cut off by the end of input. The line feed is not counted, so exactly limit
        // bytes and a line feed still count as complete.
        if (line->size() > limit) return true;
    }
    // fgetc returns EOF for a read error as well as for the end, so callers have to ask ferror
    // which it was.
    return !line->empty();
}

// Uses errno as it stands, so it must be called before anything else can change it.
std::string ReadErrorText(const std::string &name) { return "cannot read " + name + ": " + std::strerror(errno); }

}  // namespace

// For 1280x720 in 4:2:0 this is 921600 + 2 * 230400 = 1382400 bytes; luma-only video has the first
// term alone.
size_t VideoFormat::FrameBytes() const {
    size_t bytes = 0;
    for (int i = 0; i < PlaneCount(); ++i) bytes += PlaneBytes(i);
    return bytes;
}

// Gives a view into frame, without copying: frame must hold FrameBytes() bytes and outlive the
// result. Stride equals width, which lets Read and WriteFrame move each plane in one call. For
// luma-only video the pointers of planes 1 and 2 stay null.
FrameBuffer FilePlanes(const VideoFormat &format, uint8_t *frame) {
    FrameBuffer planes = {};
    planes.color = format.chroma == Chroma::kMono ? NORB_COLOR_SPACE_Y : NORB_COLOR_SPACE_YUV420P;
    for (int i = 0; i < format.PlaneCount(); ++i) {
        planes.ptr[i] = frame;
        planes.stride[i] = planes.width[i] = format.PlaneWidth(i);
        planes.height[i] = format.PlaneHeight(i);
        frame += format.PlaneBytes(i);
    }
    return planes;
}

// Drops row padding: with width 1280 and stride 1344, each step moves the source by 1344 bytes and
// dst by 1280.
void PackFrame(const FrameBuffer &planes, const VideoFormat &format, std::vector<uint8_t> *out) {
    out->resize(format.FrameBytes());
    uint8_t *dst = out->data();
    for (int i = 0; i < format.PlaneCount(); ++i) {
        const size_t width = static_cast<size_t>(format.PlaneWidth(i));
        for (int32_t r = 0; r < format.PlaneHeight(i); ++r, dst += width)
            std::memcpy(dst, planes.ptr[i] + static_cast<ptrdiff_t>(r) * planes.stride[i], width);
    }
}

// Fills a local copy and assigns *format at the very end, so a refused header leaves the caller's
// format as it was. When a tag is repeated, the last one wins.
bool ParseY4mHeader(const std::string &line, VideoFormat *format, std::string *error) {
    VideoFormat f;
    f.y4m = true;
    // Kept whole, so that a sink can write the tags back as they came, those not understood here
    // included.
    f.header = line;
    // Passing this test means that the line has at least 9 bytes, which substr(9) below needs. The
    // byte after the name must be a space, so "YUV4MPEG25" is refused.
    if (line.compare(0, 9, "YUV4MPEG2") != 0 || (line.size() > 9 && line[9] != ' ')) {
        *error = "bad header: not a YUV4MPEG2 stream (the input does not start with \"YUV4MPEG2 \")";
        return false;
    }
    bool have_width = false;
    bool have_height = false;
    std::istringstream tokens(line.substr(9));
    std::string token;
    while (tokens >> token) {
        // Extraction with >> never yields an empty token, so token[0] exists; a lone letter gives
        // an empty value.
        const std::string value = token.substr(1);
        switch (token[0]) {
        case 'W':
            if (!ParsePositive(value, &f.width)) {
                *error = "bad header: width W" + Shown(value) + " is not a positive number";
                return false;
            }
            have_width = true;
            break;
        case 'H':
            if (!ParsePositive(value, &f.height)) {
                *error = "bad header: height H" + Shown(value) + " is not a positive number";
                return false;
            }
            have_height = true;
            break;
        case 'F':
        case 'A':
            if (!ParseRatio(value)) {
                *error = std::string("bad header: ") + (token[0] == 'F' ? "frame rate" : "aspect") + " " +
                         Shown(token) + " is not of the form N:D";
                return false;
            }
            break;
        case 'I':
            if (value.size() != 1 || std::strchr("ptbm?", value[0]) == nullptr) {
                *error = "bad header: interlacing " + Shown(token) + " is not one of Ip, It, Ib, Im, I?";
                return false;
            }
            break;
        case 'C':
            if (!ParseColourTag(value, &f.chroma, error)) return false;
            break;
        case 'X':
            // Just these two exact values change the range; other X tags are accepted and stay in
            // the header text.
            if (value == "COLORRANGE=FULL") f.full_range = true;
            if (value == "COLORRANGE=LIMITED") f.full_range = false;
            break;
        default: break;  // unknown tags travel on unchanged
        }
    }
    if (!have_width || !have_height) {
        *error = std::string("bad header: no ") + (have_width ? "height (H)" : "width (W)") + " tag";
        return false;
    }
    *format = f;
    return true;
}

// Carries no line feed, which WriteHeader adds. The rate is fixed at 25 frames a second, since
// just the size and chroma are passed in.
std::string DefaultY4mHeader(int32_t width, int32_t height, Chroma chroma) {
    std::ostringstream out;
    out << "YUV4MPEG2 W" << width << " H" << height << " F25:1 Ip A1:1"
        << (chroma == Chroma::kMono ? " Cmono" : " C420jpeg");
    return out.str();
}

bool ParseSize(const std::string &text, int32_t *width, int32_t *height) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    // Splits at the first x, so "1280x720x2" fails on the height "720x2". *width may already be
    // set when the height is refused.
    return ParsePositive(text.substr(0, x), width) && ParsePositive(text.substr(x + 1), height);
}

// Tries underscores from the right, so "a_640x480_1280x720.yuv" gives 1280x720, and
// "clip_1280x720_v2.yuv" passes over "_v2" and gives the same. Directory names are cut off first
// and do not count.
bool SizeFromFileName(const std::string &path, int32_t *width, int32_t *height) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The last "_<digits>x<digits>" followed by a non-digit.
    for (size_t pos = name.rfind('_'); pos != std::string::npos;
         pos = pos == 0 ? std::string::npos : name.rfind('_', pos - 1)) {
        size_t i = pos + 1;
        const size_t w0 = i;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
        if (i == w0 || i >= name.size() || name[i] != 'x') continue;
        const size_t h0 = ++i;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
        if (i == h0) continue;
        // h0 is the index after the x, so the width has h0 - 1 - w0 digits. A size out of range
        // does not end the search; an earlier underscore may still match.
        if (ParsePositive(name.substr(w0, h0 - 1 - w0), width) && ParsePositive(name.substr(h0, i - h0), height))
            return true;
    }
    return false;
}

namespace {
bool EndsWith(const std::string &text, const char *suffix) {
    const size_t n = std::strlen(suffix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[text.size() - n + i];
        // Lowercases the text's side alone, so suffix must be given in lower case; ".YUV" and
        // ".yuv" then both match.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}
}  // namespace

bool IsRawName(const std::string &path) { return EndsWith(path, ".yuv"); }
bool IsY4mName(const std::string &path) { return EndsWith(path, ".y4m"); }

VideoReader::~VideoReader() {
    if (owns_file_ && file_ != nullptr) std::fclose(file_);
}

bool VideoReader::Open(const std::string &path, int32_t raw_width, int32_t raw_height, std::string *error) {
    std::FILE *file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open input " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    const int64_t size = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
    const bool opened = Open(file, path, path == "-" ? "standard input" : path, size, raw_width, raw_height, error);
    // Set after the inner Open, which resets it to false, and set even when that failed, so that
    // the destructor closes the file in either case. stdin is not closed.
    owns_file_ = file != stdin;
    return opened;
}

bool VideoReader::Open(std::FILE *file, const std::string &path, const std::string &name, int64_t size,
                       int32_t raw_width, int32_t raw_height, std::string *error) {
    file_ = file;
    owns_file_ = false;
    name_ = name;
    // A given width makes any input raw, whatever its name, except a .y4m name, which is refused
    // below.
    const bool raw = raw_width > 0 || IsRawName(path);
    if (raw && raw_width > 0 && IsY4mName(path)) {
        *error = "invalid option: --size is for raw .yuv input; " + path + " carries its size in its header";
        return false;
    }
    if (raw && raw_width <= 0 && !SizeFromFileName(path, &raw_width, &raw_height)) {
        *error = "raw input " + name_ + " needs its frame size: give --size WxH or a name such as clip_1280x720.yuv";
        return false;
    }
    // Must stay ahead of the first read, since setvbuf may not be called on a stream already in
    // use.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);

    size_t header_bytes = 0;
    if (raw) {
        format_ = VideoFormat();
        format_.y4m = false;
        format_.width = raw_width;
        format_.height = raw_height;
        format_.chroma = Chroma::k420;
    } else {
        std::string line;
        bool complete = false;
        if (!ReadLine(file_, kMaxHeaderLine, &line, &complete)) {
            *error = std::ferror(file_) ? ReadErrorText(name_) : "bad header: " + name_ + " is empty";
            return false;
        }
        // The missing line feed is reported just for lines that begin as y4m; anything else goes
        // on to ParseY4mHeader, which says that it is not such a stream.
        if (line.compare(0, 9, "YUV4MPEG2") == 0 && !complete) {
            *error = "bad header: the YUV4MPEG2 header line of " + name_ + " does not end";
            return false;
        }
        if (!ParseY4mHeader(line, &format_, error)) return false;
        header_bytes = line.size() + 1;
    }

    if (size >= 0) {
        // The 6 is the length of "FRAME" and its line feed, a line without parameters. For 640x480
        // in 4:2:0 a y4m frame takes 460800 + 6 bytes, so a payload of 46080600 gives 100 frames.
        // The division leaves out a partial last frame.
        const int64_t per_frame = static_cast<int64_t>(format_.FrameBytes()) + (format_.y4m ? 6 : 0);
        const int64_t payload = size - static_cast<int64_t>(header_bytes);
        total_frames_ = payload > 0 ? payload / per_frame : 0;
    }
    return true;
}

VideoReader::Result VideoReader::Read(std::vector<uint8_t> *frame, std::string *params, std::string *error) {
    frame->resize(format_.FrameBytes());
    return Read(FilePlanes(format_, frame->data()), params, error);
}

// The FRAME line is read first, then the planes. frames_read_ grows just for whole frames, so the
// number in a message is the index, from 0, of the frame that failed.
VideoReader::Result VideoReader::Read(const FrameBuffer &planes, std::string *params, std::string *error) {
    params->clear();
    const size_t bytes = format_.FrameBytes();
    if (format_.y4m) {
        std::string line;
        bool complete = false;
        if (!ReadLine(file_, kMaxFrameLine, &line, &complete)) {
            if (std::ferror(file_)) {
                *error = ReadErrorText(name_);
                return Result::kError;
            }
            // The input ended exactly between two frames, which is the normal end of a stream.
            return Result::kEnd;
        }
        if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
            *error = "bad frame header: frame " + std::to_string(frames_read_) + " of " + name_ +
                     " does not start with FRAME";
            return Result::kError;
        }
        // A line past the limit is incomplete too, so this test has to come before the next one,
        // which treats an incomplete line as the end of the input.
        if (!complete && line.size() > kMaxFrameLine) {
            *error = "bad frame header: the FRAME line of frame " + std::to_string(frames_read_) + " of " + name_ +
                     " is longer than " + std::to_string(kMaxFrameLine) + " bytes";
            return Result::kError;
        }
        if (!complete) {
            *error = "truncated last frame: frame " + std::to_string(frames_read_) + " of " + name_ +
                     " ends inside its FRAME line";
            return Result::kTruncated;
        }
        *params = line.substr(5);
    }
    // Plane by plane, in one read where the plane's rows lie end to end.
    size_t got = 0;
    for (int i = 0; i < format_.PlaneCount(); ++i) {
        const size_t width = static_cast<size_t>(format_.PlaneWidth(i));
        const int32_t rows = format_.PlaneHeight(i);
        const bool packed = static_cast<size_t>(planes.stride[i]) == width;
        bool short_read = false;
        // For packed planes r jumps by rows and the loop runs once. Otherwise it reads row by row
        // and leaves the padding between rows untouched.
        for (int32_t r = 0; r < rows && !short_read; r += packed ? rows : 1) {
            const size_t want = packed ? width * rows : width;
            const size_t n = std::fread(planes.ptr[i] + static_cast<ptrdiff_t>(r) * planes.stride[i], 1, want, file_);
            got += n;
            short_read = n != want;
        }
        if (short_read) break;
    }
    if (got == bytes) {
        ++frames_read_;
        return Result::kFrame;
    }
    if (std::ferror(file_)) {
        *error = ReadErrorText(name_);
        return Result::kError;
    }
    // Raw video has no frame marks, so no bytes at all is a clean end. In y4m a FRAME line was
    // already read, so the same count means a truncated frame.
    if (got == 0 && !format_.y4m) return Result::kEnd;
    *error = "truncated last frame: frame " + std::to_string(frames_read_) + " of " + name_ + " has " +
             std::to_string(got) + " of its " + std::to_string(bytes) + " bytes";
    return Result::kTruncated;
}

bool VideoWriter::Write(const void *bytes, size_t size, std::string *error) {
    if (std::fwrite(bytes, 1, size, file_) == size) return true;
    // Saved before the message is built, which could change errno; error_number() reports it
    // later. As stdio buffers output, the failure may belong to bytes of an earlier call.
    error_number_ = errno;
    *error = std::string("cannot write output: ") + std::strerror(error_number_);
    return false;
}

bool VideoWriter::WriteHeader(std::string *error) {
    if (!y4m_) return true;
    const std::string line = header_ + "\n";
    return Write(line.data(), line.size(), error);
}

bool VideoWriter::WriteFrame(const uint8_t *frame, size_t bytes, const std::string &params, std::string *error) {
    if (y4m_) {
        // params still has its leading space from Read, which keeps everything after "FRAME": "
        // Ip" gives "FRAME Ip".
        const std::string line = "FRAME" + params + "\n";
        if (!Write(line.data(), line.size(), error)) return false;
    }
    return Write(frame, bytes, error);
}

bool VideoWriter::WriteFrame(const FrameBuffer &planes, const VideoFormat &format, const std::string &params,
                             std::string *error) {
    if (y4m_) {
        const std::string line = "FRAME" + params + "\n";
        if (!Write(line.data(), line.size(), error)) return false;
    }
    // Plane by plane, in one write where the plane's rows lie end to end.
    for (int i = 0; i < format.PlaneCount(); ++i) {
        const size_t width = static_cast<size_t>(format.PlaneWidth(i));
        const int32_t rows = format.PlaneHeight(i);
        // Rows without padding go out in one call; otherwise just width bytes of each row are
        // written, so padding does not reach the file.
        if (static_cast<size_t>(planes.stride[i]) == width) {
            if (!Write(planes.ptr[i], width * rows, error)) return false;
            continue;
        }
        for (int32_t r = 0; r < rows; ++r)
            if (!Write(planes.ptr[i] + static_cast<ptrdiff_t>(r) * planes.stride[i], width, error)) return false;
    }
    return true;
}

}  // namespace norbtool
