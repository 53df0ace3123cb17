// libFuzzer target: the fuzzer's bytes choose a geometry, then a sequence of
// frames, settings and re-initialisations on one instance. Every plane is
// allocated with exactly stride x height bytes, so AddressSanitizer reports
// any access outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "norb.h"

namespace {
class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    int32_t I32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(U8()) << (8 * i);
        return static_cast<int32_t>(v);
    }
    // A value near one of the interesting points, or a raw one.
    int32_t Near(const int32_t *points, int count) {
        const uint8_t sel = U8();
        if (sel < 200) {
            const int32_t off = static_cast<int8_t>(U8()) % 9;
            return static_cast<int32_t>(static_cast<uint32_t>(points[sel % count]) + static_cast<uint32_t>(off));
        }
        return I32();
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

const int32_t kWidths[] = {0, 4, 176, 180, 192, 320, 640, 1920, 1924, 3648, 3840, 4096, 7680, 7684};
const int32_t kHeights[] = {0, 1, 144, 145, 160, 240, 480, 1080, 1200, 2160, 2736, 4320, 4324};
const int32_t kRegion[] = {0, 1, 15, 16, 17, 88, 144, 176, 0x7FFFFFF0, -1, -16};
const int32_t kStrength[] = {-45, -44, 0, 1, 3, 5, 6, 50};

struct Planes {
    std::vector<uint8_t> plane[3];
    FrameBuffer buffer{};
};

// Planes exactly as large as the geometry says, content from the fuzzer.
void MakePlanes(const InstanceConfig &c, Bytes &in, Planes &out) {
    const uint8_t seed = in.U8();
    const uint8_t pattern = in.U8();
    for (int i = 0; i < 3; ++i) {
        const size_t n = static_cast<size_t>(c.stride[i]) * static_cast<size_t>(c.height[i]);
        out.plane[i].assign(n, 0);
        for (size_t k = 0; k < n; ++k) {
            switch (pattern % 4) {
            case 0: out.plane[i][k] = seed; break;
            case 1: out.plane[i][k] = static_cast<uint8_t>(k * seed + (k >> 5)); break;
            case 2: out.plane[i][k] = static_cast<uint8_t>((k & 1) ? 255 : 0); break;
            default: out.plane[i][k] = static_cast<uint8_t>(seed ^ (k * 2654435761u >> 24)); break;
            }
        }
        out.buffer.ptr[i] = n ? out.plane[i].data() : nullptr;
        out.buffer.stride[i] = c.stride[i];
        out.buffer.width[i] = c.width[i];
        out.buffer.height[i] = c.height[i];
    }
}

InstanceConfig MakeGeometry(Bytes &in) {
    InstanceConfig c{};
    c.width[0] = in.Near(kWidths, static_cast<int>(std::size(kWidths)));
    c.height[0] = in.Near(kHeights, static_cast<int>(std::size(kHeights)));
    const uint8_t chroma = in.U8();
    for (int i = 1; i < 3; ++i) {
        switch (chroma % 4) {
        case 0:
            c.width[i] = c.width[0] / 2;
            c.height[i] = c.height[0] / 2;
            break;
        case 1:
            c.width[i] = (c.width[0] + 1) / 2;
            c.height[i] = (c.height[0] + 1) / 2;
            break;
        case 2:
            c.width[i] = 0;
            c.height[i] = 0;
            break;
        default:
            c.width[i] = static_cast<int32_t>(static_cast<uint32_t>(c.width[0] / 2) +
                                              static_cast<uint32_t>(static_cast<int8_t>(in.U8())));
            c.height[i] = in.U8();
            break;
        }
    }
    for (int i = 0; i < 3; ++i) {
        const uint8_t pad = in.U8();
        // Wraps like the host's own arithmetic would, without signed overflow.
        c.stride[i] = static_cast<int32_t>(static_cast<uint32_t>(c.width[i]) + (pad < 128 ? 0u : pad % 40u));
        // Now and then any stride at all: the memory plan must stay sound.
        if (pad == 255) c.stride[i] = in.I32();
    }
    return c;
}

// Keeps each execution fast: large frames only open and close an instance.
bool SmallEnough(const InstanceConfig &c) {
    for (int i = 0; i < 3; ++i)
        if (c.stride[i] < 0 || c.height[i] < 0 || static_cast<int64_t>(c.stride[i]) * c.height[i] > 400 * 320)
            return false;
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Bytes in(data, size);
    InstanceHandle *hd = nullptr;
    InstanceConfig config = MakeGeometry(in);
    if (!SmallEnough(config)) {
        if (config.width[0] <= NORB_MAX_WIDTH && config.height[0] <= NORB_MAX_HEIGHT &&
            static_cast<int64_t>(config.stride[0]) < 2 * NORB_MAX_WIDTH)
            return 0;  // valid but slow: leave large instances to the guard-page tests
        NORB_Init(&hd, &config);
        if (hd) NORB_Release(&hd);
        return 0;
    }
    if (NORB_Init(&hd, &config) != XERROR_NONE) return 0;
    Planes planes;
    MakePlanes(config, in, planes);
    for (int step = 0; step < 12 && !in.empty(); ++step) {
        const uint8_t op = in.U8();
        if (op < 16) {
            // Re-open on the live handle, sometimes with new geometry.
            InstanceConfig next = (op & 1) ? MakeGeometry(in) : config;
            if (!SmallEnough(next)) continue;
            if (NORB_Init(&hd, &next) != XERROR_NONE) return 0;
            config = next;
            MakePlanes(config, in, planes);
            continue;
        }
        if (op < 40) MakePlanes(config, in, planes);
        ProcessParam p{};
        p.type = static_cast<int8_t>(in.U8()) % 7;
        p.roi.x = in.Near(kRegion, 11);
        p.roi.y = in.Near(kRegion, 11);
        p.roi.width = in.Near(kRegion, 11);
        p.roi.height = in.Near(kRegion, 11);
        if (in.U8() < 128) p.roi = NORB_Rect{0, 0, config.width[0], config.height[0]};
        p.video_mode = static_cast<int8_t>(in.U8()) % 4;
        p.strength = in.Near(kStrength, 8);
        p.option = in.Near(kStrength, 8);
        FrameBuffer b = planes.buffer;
        b.color = (in.U8() & 1) ? NORB_COLOR_SPACE_Y : NORB_COLOR_SPACE_YUV420P;
        if (in.U8() == 0) b.color = static_cast<int8_t>(in.U8());
        NORB_Process(hd, &p, &b);
    }
    NORB_Release(&hd);
    return 0;
}
