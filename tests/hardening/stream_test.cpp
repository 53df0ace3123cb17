// Long streams and many streams: thousands of frames on one instance without
// heap allocations or growth, several instances on several threads giving
// exactly the results of one, one instance shared by two threads serving one
// call at a time, and instances opened and closed in a loop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/norb_test.h"
#include "host/settings.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NORB_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NORB_SANITIZED 1
#endif
#endif

// Heap allocations made on this thread while counting is on (glibc only:
// the test program's own malloc stands in front of the C library's).
#if defined(__GLIBC__) && !defined(NORB_SANITIZED)
#define NORB_COUNT_ALLOCATIONS 1
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
namespace {
thread_local bool g_counting = false;
thread_local long g_allocations = 0;
}  // namespace
extern "C" void *malloc(size_t n) {
    if (g_counting) ++g_allocations;
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t m) {
    if (g_counting) ++g_allocations;
    return __libc_calloc(n, m);
}
extern "C" void *realloc(void *p, size_t n) {
    if (g_counting) ++g_allocations;
    return __libc_realloc(p, n);
}
#endif

namespace {
using norbtest::Frame;
using norbtest::Instance;
using norbtest::LogCapture;

// The settings run; strengths and options are the tool's defaults.
struct Function {
    const char *name;
    int32_t type;
    int32_t video_mode;
    int32_t Strength() const { return norbhost::FunctionOfType(type)->strength_default(); }
    int32_t Option() const { return norbhost::FunctionOfType(type)->option_default(); }
};

const Function kFunctions[] = {
    {"dehaze", NORB_FUNC_TYPE_DEHAZE, 2},           {"denoise temporal", NORB_FUNC_TYPE_DENOISE, 1},
    {"denoise spatial", NORB_FUNC_TYPE_DENOISE, 0}, {"white balance", NORB_FUNC_TYPE_WB, 1},
    {"low light", NORB_FUNC_TYPE_LOW_LIGHT, 1},     {"hdr", NORB_FUNC_TYPE_HDR, 2},
};

// Frame n of a stream: a moving gradient with a drifting cast and noise.
void Content(Frame &f, int n) {
    uint32_t state = 2166136261u ^ static_cast<uint32_t>(n);
    for (int i = 0; i < 3; ++i)
        for (int32_t r = 0; r < f.Height(i); ++r)
            for (int32_t c = 0; c < f.Width(i); ++c) {
                state = state * 1664525u + 1013904223u;
                const int base = i == 0 ? (r + c + 3 * n) % 200 + 20 : 120 + (n / 50) % 20;
                f.At(i, r, c) = static_cast<uint8_t>(base + (state >> 29));
            }
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = -1;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            break;
        }
        status.ignore(256, '\n');
    }
    return value;
}

#if defined(NORB_SANITIZED)
constexpr int kSoakFrames = 300;
#else
constexpr int kSoakFrames = 10000;
#endif

TEST(StreamTest, SoakWithoutAllocationsOrGrowth) {
    LogCapture log;
    for (const Function &fn : kFunctions) {
        Frame frame(176, 144);
        Instance instance(frame.Config());
        ASSERT_EQ(instance.init_result(), XERROR_NONE);
        const NORB_Rect roi{16, 16, 128, 96};
        [[maybe_unused]] long rss_after_warmup = 0;
        for (int n = 0; n < kSoakFrames; ++n) {
            Content(frame, n % 97);
            const Frame before = frame;
            ProcessParam p{fn.type, roi, fn.video_mode, fn.Strength(), fn.Option()};
            FrameBuffer b = frame.Buffer();
#if defined(NORB_COUNT_ALLOCATIONS)
            g_allocations = 0;
            g_counting = true;
#endif
            const uint32_t rc = NORB_Process(instance.get(), &p, &b);
#if defined(NORB_COUNT_ALLOCATIONS)
            g_counting = false;
            ASSERT_EQ(g_allocations, 0) << fn.name << " frame " << n;
#endif
            ASSERT_EQ(rc, XERROR_NONE) << fn.name << " frame " << n;
            if (fn.type != NORB_FUNC_TYPE_DENOISE) {
                // Outside the region nothing changes, in any plane.
                for (int i = 0; i < 3; ++i) {
                    const int s = i ? 1 : 0;
                    for (int32_t r = 0; r < frame.Height(i); ++r)
                        for (int32_t c = 0; c < frame.Width(i); ++c) {
                            const bool inside = r >= (roi.y >> s) && r < ((roi.y + roi.height) >> s) &&
                                                c >= (roi.x >> s) && c < ((roi.x + roi.width) >> s);
                            if (!inside) {
                                ASSERT_EQ(frame.At(i, r, c), before.At(i, r, c)) << fn.name;
                            }
                        }
                }
            }
            if (n == 100) rss_after_warmup = ResidentKiB();
        }
#if !defined(NORB_SANITIZED)
        // (A sanitizer's quarantine of the test's own frame copies grows the
        // resident set by itself, so the figure means something only here.)
        if (rss_after_warmup > 0) {
            EXPECT_LT(ResidentKiB() - rss_after_warmup, 2048) << fn.name;
        }
#endif
    }
}

// Runs every function over a short stream on its own instance and returns
// the hash of every output frame.
std::vector<uint64_t> RunStream(int seed) {
    std::vector<uint64_t> hashes;
    Frame frame(192, 160);
    Instance instance(frame.Config());
    for (const Function &fn : kFunctions) {
        for (int n = 0; n < 6; ++n) {
            Content(frame, seed * 10 + n);
            ProcessParam p = norbtest::WholeFrame(fn.type, frame, fn.Strength(), fn.Option(), fn.video_mode);
            if (instance.Process(p, frame) != XERROR_NONE) hashes.push_back(0);
            hashes.push_back(norbtest::FrameHash(frame));
        }
    }
    return hashes;
}

TEST(StreamTest, FourInstancesOnFourThreadsMatchOneThread) {
    LogCapture log;
    std::vector<std::vector<uint64_t>> expected;
    for (int s = 0; s < 4; ++s) expected.push_back(RunStream(s));
    std::vector<std::vector<uint64_t>> got(4);
    std::vector<std::thread> threads;
    for (int s = 0; s < 4; ++s) threads.emplace_back([&got, s] { got[s] = RunStream(s); });
    for (std::thread &t : threads) t.join();
    for (int s = 0; s < 4; ++s) EXPECT_EQ(got[s], expected[s]) << "stream " << s;
}

TEST(StreamTest, InstancesAliveTogetherMatchOneAlone) {
    LogCapture log;
    const std::vector<uint64_t> alone = RunStream(1);
    Frame other(176, 144);
    Instance a(other.Config()), b(other.Config());
    EXPECT_EQ(RunStream(1), alone);
}

#if defined(NORB_SANITIZED)
constexpr int kSharedCalls = 40;
#else
constexpr int kSharedCalls = 200;
#endif
constexpr const char *kBusyText = "hd is not inside another call";

// What one thread met calling NORB_Process on a shared instance.
struct SharedTally {
    int done = 0;
    int refused = 0;
    std::vector<std::string> faults;
};

// Calls NORB_Process kSharedCalls times on `hd` with the stream contents
// n = 2k + offset. A call either succeeds, when video_mode is 0 with exactly
// the frame of `expected` (one thread alone), or is refused with XERROR_HANDLE
// and leaves its frame as it was.
void Hammer(InstanceHandle *hd, const Function &fn, int32_t video_mode, int offset,
            const std::vector<uint64_t> &expected, const std::atomic<bool> &go, SharedTally &tally) {
    Frame frame(176, 144);
    while (!go.load()) std::this_thread::yield();
    for (int k = 0; k < kSharedCalls; ++k) {
        const int n = (2 * k + offset) % static_cast<int>(expected.size());
        Content(frame, n);
        const uint64_t input = norbtest::FrameHash(frame);
        ProcessParam p = norbtest::WholeFrame(fn.type, frame, fn.Strength(), fn.Option(), video_mode);
        FrameBuffer b = frame.Buffer();
        const uint32_t rc = NORB_Process(hd, &p, &b);
        const std::string call = std::string(fn.name) + " video_mode " + std::to_string(video_mode) + " call " +
                                 std::to_string(k) + ": ";
        if (rc == XERROR_HANDLE) {
            ++tally.refused;
            if (norbtest::FrameHash(frame) != input) tally.faults.push_back(call + "refused call changed its frame");
        } else if (rc != XERROR_NONE) {
            tally.faults.push_back(call + "code " + std::to_string(rc));
        } else {
            ++tally.done;
            if (video_mode == 0 && norbtest::FrameHash(frame) != expected[n])
                tally.faults.push_back(call + "output differs from one thread alone");
        }
    }
}

TEST(StreamTest, TwoThreadsOnOneInstanceTakeTurns) {
    LogCapture log;
    const Frame shape(176, 144);
    std::vector<uint64_t> refusals;
    for (const Function &fn : kFunctions) {
        // One thread alone on an instance of its own: the frame each content
        // gives without stream state.
        std::vector<uint64_t> expected;
        {
            Instance alone(shape.Config());
            for (int n = 0; n < 8; ++n) {
                Frame frame = shape;
                Content(frame, n);
                ASSERT_EQ(alone.Process(norbtest::WholeFrame(fn.type, frame, fn.Strength(), fn.Option(), 0), frame),
                          XERROR_NONE);
                expected.push_back(norbtest::FrameHash(frame));
            }
        }
        Instance shared(shape.Config());
        ASSERT_EQ(shared.init_result(), XERROR_NONE);
        log.Clear();
        for (int32_t video_mode : {0, fn.video_mode}) {
            std::atomic<bool> go{false};
            SharedTally tally[2];
            std::thread first(Hammer, shared.get(), std::cref(fn), video_mode, 0, std::cref(expected), std::cref(go),
                              std::ref(tally[0]));
            std::thread second(Hammer, shared.get(), std::cref(fn), video_mode, 1, std::cref(expected), std::cref(go),
                               std::ref(tally[1]));
            go.store(true);
            first.join();
            second.join();
            for (const SharedTally &t : tally) {
                for (const std::string &fault : t.faults) ADD_FAILURE() << fault;
                EXPECT_GT(t.done, 0) << fn.name;
            }
            refusals.push_back(static_cast<uint64_t>(tally[0].refused + tally[1].refused));
        }
        // Each refusal wrote its line, and nothing else failed.
        for (const std::string &text : log.Conditions()) EXPECT_EQ(text, kBusyText) << fn.name;
    }
    std::string counts;
    for (uint64_t r : refusals) counts += " " + std::to_string(r);
    std::printf("calls refused while the other thread was inside:%s\n", counts.c_str());
}

// Re-opening and releasing an instance while another thread processes on it:
// both wait for no one, and once the instance is released, the other
// thread's handle is refused without being touched (AddressSanitizer checks
// that it is never read).
TEST(StreamTest, InitAndReleaseOnAnotherThreadWhileProcessing) {
    LogCapture log;
    const Frame shape(176, 144);
    const InstanceConfig config = shape.Config();
    InstanceHandle *hd = nullptr;
    ASSERT_EQ(NORB_Init(&hd, &config), XERROR_NONE);
    InstanceHandle *const copy = hd;
    std::atomic<bool> started{false}, released{false};
    std::vector<std::string> faults;
    std::thread processing([&] {
        Frame frame = shape;
        Content(frame, 0);
        ProcessParam p = norbtest::WholeFrame(NORB_FUNC_TYPE_WB, frame, 0, 0, 0);
        FrameBuffer b = frame.Buffer();
        // Until the release is done, then a few calls after it.
        for (int after = 0; after < 10;) {
            const bool done = released.load();
            const uint32_t rc = NORB_Process(copy, &p, &b);
            if (rc != XERROR_NONE && rc != XERROR_HANDLE) faults.push_back("code " + std::to_string(rc));
            started.store(true);
            if (done) {
                if (rc != XERROR_HANDLE) faults.push_back("released handle accepted");
                ++after;
            }
        }
    });
    while (!started.load()) std::this_thread::yield();
    // A refused call changes nothing, so the host may simply call again.
    uint32_t rc;
    while ((rc = NORB_Init(&hd, &config)) == XERROR_HANDLE) std::this_thread::yield();
    EXPECT_EQ(rc, XERROR_NONE);
    while ((rc = NORB_Release(&hd)) == XERROR_HANDLE) std::this_thread::yield();
    EXPECT_EQ(rc, XERROR_NONE);
    EXPECT_EQ(hd, nullptr);
    released.store(true);
    processing.join();
    for (const std::string &fault : faults) ADD_FAILURE() << fault;
}

TEST(StreamTest, OpenAndCloseInALoop) {
    LogCapture log;
    Frame frame(176, 144);
    const InstanceConfig config = frame.Config();
    InstanceHandle *hd = nullptr;
    // Even rounds open from a null handle; odd rounds re-open the live one
    // and release it. The last round leaves one instance open.
    for (int n = 0; n <= 200; ++n) {
        ASSERT_EQ(NORB_Init(&hd, &config), XERROR_NONE) << n;
        if (n % 2) {
            ASSERT_EQ(NORB_Release(&hd), XERROR_NONE);
        }
    }
    ASSERT_EQ(NORB_Release(&hd), XERROR_NONE);
    EXPECT_EQ(hd, nullptr);
}
}  // namespace
