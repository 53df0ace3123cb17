// Writes what the library makes of a fixed set of frames and settings, one
// file per function, so that two builds of the library (the Linux x86-64
// shared library and the Win32 DLL under Wine) can be compared byte for byte:
//
//   norb_compare DATA_DIR OUT_DIR
//
// OUT_DIR/<function>.bin holds, for every case and frame, the 4-byte result
// code (little-endian) and the three planes, padding included (for the UHD
// and 8K frames, the 8-byte hash of the planes instead, so that the files
// stay small).
// OUT_DIR/<function>.txt names each case with its code and an FNV-1a hash of
// its planes, to show which case differs when the .bin files do.
//
// The frames are the clips of tests/data (small ones extended to the smallest
// frame an instance takes), a cut from one of them to another, and generated
// ones (noise, a moving ramp with row padding, a flat grey frame, larger
// frames up to 7680 x 4320, where a 32-bit process can hold them); the settings
// cover every strength and option range the adapters accept, stills and
// streams (video_mode), whole frames and a region, luma-only HDR.
// The program goes through the public interface only.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "norb.h"
#include "tools/media/y4m.h"

namespace {

// One frame whose planes lie in one block, each plane starting at a 16-byte
// boundary.
struct Picture {
    InstanceConfig geometry{};
    std::vector<uint8_t> store;
    size_t offset[3] = {0, 0, 0};

    explicit Picture(const InstanceConfig &g) : geometry(g) {
        size_t bytes = 16;
        for (int i = 0; i < 3; ++i) {
            offset[i] = bytes;
            bytes += (PlaneBytes(i) + 15) / 16 * 16;
        }
        store.assign(bytes + 16, 0);
        const size_t lead = (16 - reinterpret_cast<uintptr_t>(store.data()) % 16) % 16;
        for (int i = 0; i < 3; ++i) offset[i] += lead;
    }
    // A copy keeps the planes at 16-byte boundaries (a plain copy of the
    // store would not).
    Picture(const Picture &other) : Picture(other.geometry) {
        for (int i = 0; i < 3; ++i) std::memcpy(Plane(i), other.Plane(i), PlaneBytes(i));
    }
    Picture(Picture &&) = default;
    Picture &operator=(const Picture &) = delete;
    size_t PlaneBytes(int i) const { return static_cast<size_t>(geometry.stride[i]) * geometry.height[i]; }
    uint8_t *Plane(int i) { return store.data() + offset[i]; }
    const uint8_t *Plane(int i) const { return store.data() + offset[i]; }
    uint8_t &At(int i, int32_t row, int32_t col) {
        return Plane(i)[static_cast<size_t>(row) * geometry.stride[i] + col];
    }
    FrameBuffer Buffer(int32_t color) {
        FrameBuffer b{};
        b.color = color;
        for (int i = 0; i < 3; ++i) {
            b.ptr[i] = Plane(i);
            b.stride[i] = geometry.stride[i];
            b.width[i] = geometry.width[i];
            b.height[i] = geometry.height[i];
        }
        return b;
    }
};

InstanceConfig Geometry(int32_t w, int32_t h, int32_t luma_stride, int32_t chroma_stride) {
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    return InstanceConfig{{luma_stride, chroma_stride, chroma_stride}, {w, cw, cw}, {h, ch, ch}};
}

struct Sequence {
    std::string name;
    std::vector<Picture> frames;
    bool every_setting;      // false: the default settings only (large frames)
    bool hash_only = false;  // the .bin file gets the planes' hash, not the planes
};

// A fixed pseudo-random source, the same on every platform.
struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// The smallest frame an instance takes (the dehaze module's limit): smaller
// clips are extended to it by repeating their last row and column.
constexpr int32_t kMinWidth = 176, kMinHeight = 144;

bool ReadClip(const std::string &path, Sequence *seq) {
    norbtool::VideoReader reader;
    std::string error;
    if (!reader.Open(path, 0, 0, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    const norbtool::VideoFormat &f = reader.format();
    std::vector<uint8_t> packed;
    std::string params;
    const int32_t w = f.width < kMinWidth ? kMinWidth : f.width, h = f.height < kMinHeight ? kMinHeight : f.height;
    while (reader.Read(&packed, &params, &error) == norbtool::VideoReader::Result::kFrame) {
        Picture p(Geometry(w, h, w, (w + 1) / 2));
        const uint8_t *src = packed.data();
        for (int i = 0; i < 3; ++i) {
            if (i > 0 && f.PlaneCount() == 1) {
                std::memset(p.Plane(i), 128, p.PlaneBytes(i));
                continue;
            }
            const int32_t sw = f.PlaneWidth(i), sh = f.PlaneHeight(i);
            for (int32_t r = 0; r < p.geometry.height[i]; ++r)
                for (int32_t c = 0; c < p.geometry.width[i]; ++c)
                    p.At(i, r, c) = src[static_cast<size_t>(r < sh ? r : sh - 1) * sw + (c < sw ? c : sw - 1)];
            src += f.PlaneBytes(i);
        }
        seq->frames.push_back(std::move(p));
    }
    if (!error.empty() || seq->frames.empty()) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.empty() ? "no frames" : error.c_str());
        return false;
    }
    return true;
}

Sequence Noise(int32_t w, int32_t h, int frames) {
    Sequence s{"noise-" + std::to_string(w) + "x" + std::to_string(h), {}, true};
    Lcg rng{12345};
    for (int n = 0; n < frames; ++n) {
        Picture p(Geometry(w, h, w, (w + 1) / 2));
        for (int i = 0; i < 3; ++i)
            for (size_t k = 0; k < p.PlaneBytes(i); ++k) p.Plane(i)[k] = static_cast<uint8_t>(rng.Next());
        s.frames.push_back(std::move(p));
    }
    return s;
}

// A ramp moving two pixels per frame with a little noise, in planes with row
// padding (filled with the last column, as the header asks of hosts).
Sequence MovingRamp(int32_t w, int32_t h, int32_t luma_stride, int32_t chroma_stride, int frames, bool every_setting) {
    Sequence s{"ramp-" + std::to_string(w) + "x" + std::to_string(h) + "-stride" + std::to_string(luma_stride),
               {},
               every_setting};
    Lcg rng{777};
    for (int n = 0; n < frames; ++n) {
        Picture p(Geometry(w, h, luma_stride, chroma_stride));
        for (int i = 0; i < 3; ++i) {
            const InstanceConfig &g = p.geometry;
            for (int32_t r = 0; r < g.height[i]; ++r) {
                for (int32_t c = 0; c < g.width[i]; ++c) {
                    const int32_t scale = i == 0 ? 1 : 2;
                    const int32_t x = (c * scale + 2 * n) % 256, y = r * scale;
                    const int32_t base = i == 0 ? (x + y) / 2 : 128 + ((i == 1 ? x : y) - 128) / 4;
                    const int32_t v = base + static_cast<int32_t>(rng.Next() % 9) - 4;
                    p.At(i, r, c) = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
                }
                for (int32_t c = g.width[i]; c < g.stride[i]; ++c) p.At(i, r, c) = p.At(i, r, g.width[i] - 1);
            }
        }
        s.frames.push_back(std::move(p));
    }
    return s;
}

// A cut between two real scenes: the frames of `a` twice over, then the
// first frame of `b` four times with fresh luma noise of +-12 each time
// (noisy enough to be filtered).
Sequence Cut(const Sequence &a, const Sequence &b) {
    Sequence s{"cut-" + a.name + "-" + b.name, {}, true};
    for (int round = 0; round < 2; ++round)
        for (const Picture &p : a.frames) s.frames.push_back(p);
    Lcg rng{4242};
    for (int n = 0; n < 4; ++n) {
        Picture p = b.frames[0];
        for (int32_t r = 0; r < p.geometry.height[0]; ++r)
            for (int32_t c = 0; c < p.geometry.width[0]; ++c) {
                const int32_t v = p.At(0, r, c) + static_cast<int32_t>(rng.Next() % 25) - 12;
                p.At(0, r, c) = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        s.frames.push_back(std::move(p));
    }
    return s;
}

Sequence Flat(int32_t w, int32_t h) {
    Sequence s{"flat-" + std::to_string(w) + "x" + std::to_string(h), {}, true};
    Picture p(Geometry(w, h, w, (w + 1) / 2));
    for (int i = 0; i < 3; ++i) std::memset(p.Plane(i), 128, p.PlaneBytes(i));
    s.frames.push_back(std::move(p));
    return s;
}

struct Setting {
    int32_t strength;
    int32_t option;
    int32_t video_mode;  // 0: every frame on its own; otherwise the frames as one stream
    bool region;         // a region inside the frame instead of the whole frame
    int32_t color;
};

// The settings of each function; the first is the default one.
std::vector<Setting> Settings(int32_t type) {
    const int32_t yuv = NORB_COLOR_SPACE_YUV420P;
    std::vector<Setting> out;
    switch (type) {
    case NORB_FUNC_TYPE_DEHAZE:
        out.push_back({3, 3, 0, false, yuv});
        for (int32_t s : {1, 3, 5})
            for (int32_t o : {1, 3, 5})
                if (s != 3 || o != 3) out.push_back({s, o, 0, false, yuv});
        out.push_back({3, 3, 0, true, yuv});
        // The own mode: a stream at its defaults, full range, BT.709 with a
        // saturation in a region.
        out.push_back({0, NORB_MODE_OWN, 1, false, yuv});
        out.push_back({4, NORB_MODE_OWN | NORB_RANGE_FULL, 0, false, yuv});
        out.push_back({3, NORB_MODE_OWN | NORB_MATRIX_BT709 | 2, 1, true, yuv});
        break;
    case NORB_FUNC_TYPE_DENOISE:
        out.push_back({3, 0, 0, false, yuv});
        for (int32_t s : {1, 2, 4, 5}) out.push_back({s, 0, 0, false, yuv});
        for (int32_t s : {1, 3, 5}) out.push_back({s, 0, 1, false, yuv});
        out.push_back({3, 0, 0, true, yuv});
        out.push_back({3, 0, 1, true, yuv});
        // The ghost-free temporal mode.
        for (int32_t s : {1, 3, 5}) out.push_back({s, 1, 1, false, yuv});
        out.push_back({3, 1, 1, true, yuv});
        break;
    case NORB_FUNC_TYPE_WB:
        out.push_back({3, 0, 0, false, yuv});
        out.push_back({3, 0, 0, true, yuv});
        // The steady mode, in both ranges and matrices, alone and as a stream.
        out.push_back({0, NORB_MODE_OWN, 0, false, yuv});
        out.push_back({0, NORB_MODE_OWN, 1, false, yuv});
        out.push_back({0, NORB_MODE_OWN | NORB_RANGE_FULL | NORB_MATRIX_BT709, 1, true, yuv});
        break;
    case NORB_FUNC_TYPE_LOW_LIGHT:
        out.push_back({3, 0, 0, false, yuv});
        for (int32_t s : {-44, 0, 1, 5}) out.push_back({s, 0, 0, false, yuv});
        out.push_back({3, 0, 0, true, yuv});
        // The own mode.
        out.push_back({0, NORB_MODE_OWN, 1, false, yuv});
        out.push_back({5, NORB_MODE_OWN | NORB_RANGE_FULL, 0, false, yuv});
        out.push_back({-4, NORB_MODE_OWN | NORB_MATRIX_BT709, 1, true, yuv});
        break;
    case NORB_FUNC_TYPE_HDR:
        out.push_back({3, 1, 0, false, yuv});
        for (int32_t s : {1, 3, 5})
            for (int32_t o : {0, 1, 2})
                if (s != 3 || o != 1) out.push_back({s, o, 0, false, yuv});
        out.push_back({3, 1, 1, false, yuv});
        out.push_back({3, 2, 1, false, yuv});
        out.push_back({3, 1, 0, false, NORB_COLOR_SPACE_Y});
        out.push_back({3, 1, 0, true, yuv});
        // The steady mode over its strengths, alone and as a stream.
        for (int32_t s : {1, 5, 10}) out.push_back({s, NORB_MODE_OWN, 1, false, yuv});
        out.push_back({5, NORB_MODE_OWN, 0, false, yuv});
        out.push_back({5, NORB_MODE_OWN | NORB_RANGE_FULL, 1, true, yuv});
        out.push_back({5, NORB_MODE_OWN, 1, false, NORB_COLOR_SPACE_Y});
        break;
    default: break;
    }
    return out;
}

uint64_t Fnv(const Picture &p) {
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < 3; ++i) {
        const uint8_t *b = p.Plane(i);
        for (size_t n = 0; n < p.PlaneBytes(i); ++n) h = (h ^ b[n]) * 1099511628211ull;
    }
    return h;
}

class Output {
public:
    Output(const std::string &dir, const char *name)
        : bin_(std::fopen((dir + "/" + name + ".bin").c_str(), "wb")),
          txt_(std::fopen((dir + "/" + name + ".txt").c_str(), "wb")) {}
    ~Output() {
        if (bin_) std::fclose(bin_);
        if (txt_) std::fclose(txt_);
    }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    bool ok() const { return bin_ && txt_; }

    void Write(const std::string &label, uint32_t code, const Picture &p, bool hash_only) {
        const uint64_t hash = Fnv(p);
        WriteLittleEndian(code, 4);
        if (hash_only)
            WriteLittleEndian(hash, 8);
        else
            for (int i = 0; i < 3; ++i) std::fwrite(p.Plane(i), 1, p.PlaneBytes(i), bin_);
        std::fprintf(txt_, "%s code %08x hash %016llx\n", label.c_str(), code, static_cast<unsigned long long>(hash));
    }

private:
    void WriteLittleEndian(uint64_t v, int bytes) {
        uint8_t le[8];
        for (int k = 0; k < bytes; ++k) le[k] = static_cast<uint8_t>(v >> (8 * k));
        std::fwrite(le, 1, static_cast<size_t>(bytes), bin_);
    }
    std::FILE *bin_;
    std::FILE *txt_;
};

std::string Label(const Sequence &seq, const Setting &s, size_t frame) {
    return seq.name + " frame " + std::to_string(frame) + " strength " + std::to_string(s.strength) + " option " +
           std::to_string(s.option) + " video_mode " + std::to_string(s.video_mode) +
           (s.region ? " region" : " whole") + (s.color == NORB_COLOR_SPACE_Y ? " luma-only" : "");
}

// Runs every setting of one function over one sequence. A stream setting
// opens a fresh instance, so that its temporal state starts from nothing.
// Frames above the video_mode 1 limit run their streams with video_mode 2.
void RunSequence(int32_t type, const Sequence &seq, Output *out) {
    const InstanceConfig config = seq.frames[0].geometry;
    const std::vector<Setting> settings = Settings(type);
    InstanceHandle *hd = nullptr;
    const uint32_t init = NORB_Init(&hd, &config);
    for (size_t k = 0; k < settings.size(); ++k) {
        const Setting &s = settings[k];
        if (k > 0 && !seq.every_setting && !s.region) continue;
        if (s.video_mode != 0 && init == XERROR_NONE) NORB_Init(&hd, &config);
        for (size_t f = 0; f < seq.frames.size(); ++f) {
            Picture p = seq.frames[f];
            ProcessParam param{};
            param.type = type;
            const int32_t w = config.width[0], h = config.height[0];
            param.roi = s.region ? NORB_Rect{18, 10, w - 40, h - 30} : NORB_Rect{0, 0, w, h};
            const bool video_sized = w <= NORB_MAX_VIDEO_WIDTH && h <= NORB_MAX_VIDEO_HEIGHT;
            param.video_mode = s.video_mode == 1 && !video_sized ? 2 : s.video_mode;
            param.strength = s.strength;
            param.option = s.option;
            FrameBuffer buffer = p.Buffer(s.color);
            const uint32_t code = init == XERROR_NONE ? NORB_Process(hd, &param, &buffer) : init;
            out->Write(Label(seq, s, f), code, p, seq.hash_only);
        }
    }
    if (hd) NORB_Release(&hd);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATA_DIR OUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string data = argv[1], dir = argv[2];
    std::vector<Sequence> sequences;
    for (const char *clip : {"fruits-176x144.y4m", "building-320x240.y4m", "tree-320x240-2f.y4m",
                             "fruits-dark-192x160.y4m", "tree-dark-160x120-4f.y4m"}) {
        Sequence s{clip, {}, true};
        if (!ReadClip(data + "/" + clip, &s)) return 1;
        sequences.push_back(std::move(s));
    }
    sequences.push_back(Cut(sequences[2], sequences[1]));  // the tree, then the building
    sequences.push_back(Noise(176, 144, 3));
    sequences.push_back(MovingRamp(336, 200, 352, 176, 3, true));
    sequences.push_back(Flat(kMinWidth, kMinHeight));
    sequences.push_back(MovingRamp(1280, 720, 1280, 640, 2, false));
    for (const int32_t w : {3840, 7680}) {
        sequences.push_back(MovingRamp(w, w * 9 / 16, w, w / 2, 3, false));
        sequences.back().hash_only = true;
    }

    static const char *const kNames[NORB_FUNC_TYPE_NUM] = {"dehaze", "denoise", "wb", "low_light", "hdr"};
    for (int32_t type = 0; type < NORB_FUNC_TYPE_NUM; ++type) {
        Output out(dir, kNames[type]);
        if (!out.ok()) {
            std::fprintf(stderr, "cannot write %s/%s.*\n", dir.c_str(), kNames[type]);
            return 1;
        }
        for (const Sequence &seq : sequences) RunSequence(type, seq, &out);
    }
    return 0;
}
