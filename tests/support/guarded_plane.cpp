/*
 * Places each plane of a test frame flush against an inaccessible page. A plane maps its own pages
 * with one protected page at each end and keeps the mapping until it is destroyed. A frame builds
 * three such planes from its config's strides and heights, Fill writes their content, and Buffer
 * returns a descriptor pointing into them, so the frame must outlive its descriptors.
 */
#include "support/guarded_plane.h"

#include <cstring>
#include <random>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace norbtest {
namespace {
size_t PageSize() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

uint8_t *MapPages(size_t bytes) {
#if defined(_WIN32)
    return static_cast<uint8_t *>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
#endif
}

void ProtectPage(uint8_t *page, size_t bytes) {
#if defined(_WIN32)
    DWORD old;
    VirtualProtect(page, bytes, PAGE_NOACCESS, &old);
#else
    mprotect(page, bytes, PROT_NONE);
#endif
}

void UnmapPages(uint8_t *base, size_t bytes) {
#if defined(_WIN32)
    (void)bytes;
    // MEM_RELEASE takes the whole reservation and requires a size of 0, while munmap needs the
    // full length.
    VirtualFree(base, 0, MEM_RELEASE);
#else
    munmap(base, bytes);
#endif
}
}  // namespace

bool GuardPagesAvailable() { return PageSize() > 0; }

GuardedPlane::GuardedPlane(size_t bytes, Guard guard) : bytes_(bytes) {
    const size_t page = PageSize();
    // Rounded up to whole pages, since protection works per page: with 4096-byte pages, 5000 bytes
    // give a body of 8192.
    const size_t body = (bytes + page - 1) / page * page;
    mapped_ = body + 2 * page;
    base_ = MapPages(mapped_);
    if (base_ == nullptr) return;
    // Inaccessible pages on both ends; the plane touches one of them.
    ProtectPage(base_, page);
    ProtectPage(base_ + page + body, page);
    // In that example kAfter puts data_ at base_ + 7288, so the plane ends at 12288, exactly where
    // the last page begins.
    data_ = guard == Guard::kBefore ? base_ + page : base_ + page + body - bytes;
}

GuardedPlane::~GuardedPlane() {
    if (base_) UnmapPages(base_, mapped_);
}

GuardedFrame::GuardedFrame(const InstanceConfig &config, Guard guard) : config_(config) {
    for (int i = 0; i < 3; ++i)
        planes_[i] = new GuardedPlane(static_cast<size_t>(config.stride[i]) * config.height[i], guard);
}

GuardedFrame::~GuardedFrame() {
    for (GuardedPlane *p : planes_) delete p;
}

FrameBuffer GuardedFrame::Buffer(int32_t color) const {
    FrameBuffer b{};
    b.color = color;
    for (int i = 0; i < 3; ++i) {
        // data() of an empty plane would point at or beside a protected page, so callers get null
        // instead.
        b.ptr[i] = planes_[i]->size() ? planes_[i]->data() : nullptr;
        b.stride[i] = config_.stride[i];
        b.width[i] = config_.width[i];
        b.height[i] = config_.height[i];
    }
    return b;
}

void GuardedFrame::Fill(uint32_t seed) {
    // One generator runs on through all three planes, so a plane's noise (0 to 7) depends on the
    // sizes before it.
    std::mt19937 gen(seed);
    for (GuardedPlane *p : planes_) {
        // Smooth content with some noise, so every function has work to do.
        for (size_t k = 0; k < p->size(); ++k) p->data()[k] = static_cast<uint8_t>(((k * 7) >> 4) + (gen() >> 29));
    }
}

}  // namespace norbtest
