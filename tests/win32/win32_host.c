/* A 32-bit Windows host of norb.dll, written the way hosts built by other
 * toolchains use it: no import library, the DLL loaded with LoadLibrary and
 * the three functions resolved by name with GetProcAddress.
 *
 *   norb_win32_host host        one instance, every function on one frame,
 *                               the default log file, release and unload
 *   norb_win32_host misaligned  the same calls made with the stack only
 *                               4-byte aligned (as hosts of other compilers
 *                               keep it), compared with the aligned calls
 *
 * Built with NORB_HOST_DEF_IMPORT, the program instead calls the functions
 * through an import library made from norb.def alone (as a host of another
 * toolchain makes its own), with the header's declarations.
 *
 * Exits 0 when every check holds; each failed check prints one line. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "norb.h"

/* The records are the interface for hosts of every compiler: 32-bit fields
 * and 4-byte pointers, no padding. */
_Static_assert(sizeof(void *) == 4, "a 32-bit host");
_Static_assert(sizeof(InstanceConfig) == 36, "InstanceConfig: nine int32");
_Static_assert(sizeof(FrameBuffer) == 52 && offsetof(FrameBuffer, ptr) == 4 && offsetof(FrameBuffer, stride) == 16 &&
                   offsetof(FrameBuffer, height) == 40,
               "FrameBuffer: color, ptr[3], stride[3], width[3], height[3]");
_Static_assert(sizeof(ProcessParam) == 32 && offsetof(ProcessParam, roi) == 4 &&
                   offsetof(ProcessParam, video_mode) == 20 && offsetof(ProcessParam, option) == 28,
               "ProcessParam: type, roi, video_mode, strength, option");

typedef uint32_t(__cdecl *InitFn)(InstanceHandle **, const InstanceConfig *);
typedef uint32_t(__cdecl *ProcessFn)(InstanceHandle *, const ProcessParam *, const FrameBuffer *);
typedef uint32_t(__cdecl *ReleaseFn)(InstanceHandle **);

static int g_failures = 0;

#define CHECK(cond)                                                         \
    do {                                                                    \
        if (!(cond)) {                                                      \
            printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++g_failures;                                                   \
        }                                                                   \
    } while (0)

/* Calls fn(a, b, c) (cdecl) with the stack pointer 16-byte aligned minus
 * `misalign` bytes at the call instruction, where the usual convention of
 * this compiler has it 16-byte aligned. Functions of fewer arguments ignore
 * the extra ones. */
uint32_t __cdecl CallMisaligned(const void *fn, const void *a, const void *b, const void *c, uint32_t misalign);
/* Returns the stack pointer's offset from a 16-byte boundary at its entry. */
uint32_t __cdecl StackOffsetAtEntry(const void *a, const void *b, const void *c);

__asm__(
    ".text\n"
    ".globl _CallMisaligned\n"
    "_CallMisaligned:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    andl $-16, %esp\n"
    "    subl 24(%ebp), %esp\n" /* misalign */
    "    subl $16, %esp\n"      /* three arguments, kept at the same offset */
    "    movl 12(%ebp), %eax\n"
    "    movl %eax, (%esp)\n"
    "    movl 16(%ebp), %eax\n"
    "    movl %eax, 4(%esp)\n"
    "    movl 20(%ebp), %eax\n"
    "    movl %eax, 8(%esp)\n"
    "    call *8(%ebp)\n"
    "    movl %ebp, %esp\n"
    "    popl %ebp\n"
    "    ret\n"
    ".globl _StackOffsetAtEntry\n"
    "_StackOffsetAtEntry:\n"
    "    movl %esp, %eax\n"
    "    andl $15, %eax\n"
    "    ret\n");

typedef struct Api {
    HMODULE dll;
    InitFn init;
    ProcessFn process;
    ReleaseFn release;
} Api;

/* A 4:2:0 frame in one heap block, luma at a 16-byte boundary. */
enum { kWidth = 176, kHeight = 144 };
typedef struct Frame {
    uint8_t *block;
    uint8_t *plane[3];
} Frame;

static InstanceConfig Geometry(void) {
    InstanceConfig c;
    c.stride[0] = c.width[0] = kWidth;
    c.stride[1] = c.width[1] = c.stride[2] = c.width[2] = kWidth / 2;
    c.height[0] = kHeight;
    c.height[1] = c.height[2] = kHeight / 2;
    return c;
}

static size_t PlaneBytes(int i) { return i == 0 ? (size_t)kWidth * kHeight : (size_t)kWidth * kHeight / 4; }
static size_t FrameBytes(void) { return PlaneBytes(0) + 2 * PlaneBytes(1); }

static Frame NewFrame(uint32_t seed) {
    Frame f;
    uint32_t state = seed;
    size_t n;
    f.block = (uint8_t *)malloc(FrameBytes() + 16);
    f.plane[0] = f.block + ((16 - ((uintptr_t)f.block & 15)) & 15);
    f.plane[1] = f.plane[0] + PlaneBytes(0);
    f.plane[2] = f.plane[1] + PlaneBytes(1);
    /* A smooth luma ramp with noise, chroma around neutral grey. */
    for (n = 0; n < PlaneBytes(0); ++n) {
        state = state * 1664525u + 1013904223u;
        f.plane[0][n] = (uint8_t)(40 + (n % kWidth) + (state >> 28));
    }
    for (n = 0; n < 2 * PlaneBytes(1); ++n) {
        state = state * 1664525u + 1013904223u;
        f.plane[1][n] = (uint8_t)(112 + (state >> 27));
    }
    return f;
}

static FrameBuffer Buffer(Frame *f) {
    const InstanceConfig c = Geometry();
    FrameBuffer b;
    int i;
    b.color = NORB_COLOR_SPACE_YUV420P;
    for (i = 0; i < 3; ++i) {
        b.ptr[i] = f->plane[i];
        b.stride[i] = c.stride[i];
        b.width[i] = c.width[i];
        b.height[i] = c.height[i];
    }
    return b;
}

static ProcessParam Request(int32_t type) {
    ProcessParam p;
    p.type = type;
    p.roi.x = 0;
    p.roi.y = 0;
    p.roi.width = kWidth;
    p.roi.height = kHeight;
    p.video_mode = 0;
    p.strength = 3;
    p.option = 1; /* dehaze saturation 1; HDR: always tone-map */
    return p;
}

static int LoadApi(Api *api) {
#if defined(NORB_HOST_DEF_IMPORT)
    /* Loaded with the program; LoadLibrary only takes one more reference. */
    api->dll = LoadLibraryA("norb.dll");
    api->init = NORB_Init;
    api->process = NORB_Process;
    api->release = NORB_Release;
    CHECK(api->dll != NULL);
    return api->dll != NULL;
#endif
    api->dll = LoadLibraryA("norb.dll");
    if (!api->dll) {
        printf("LoadLibrary(norb.dll) failed: error %lu\n", (unsigned long)GetLastError());
        return 0;
    }
    api->init = (InitFn)(void (*)(void))GetProcAddress(api->dll, "NORB_Init");
    api->process = (ProcessFn)(void (*)(void))GetProcAddress(api->dll, "NORB_Process");
    api->release = (ReleaseFn)(void (*)(void))GetProcAddress(api->dll, "NORB_Release");
    CHECK(api->init != NULL);
    CHECK(api->process != NULL);
    CHECK(api->release != NULL);
    return api->init && api->process && api->release;
}

static char *ReadFile_(const char *path) {
    FILE *f = fopen(path, "rb");
    char *text;
    long n;
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    n = ftell(f);
    fseek(f, 0, SEEK_SET);
    text = (char *)calloc((size_t)n + 1, 1);
    if (fread(text, 1, (size_t)n, f) != (size_t)n) text[0] = 0;
    fclose(f);
    return text;
}

/* One instance, the five functions in turn on one frame, release, unload. */
static void HostRun(void) {
    static const char *const kHidden[] = {"_NORB_Init@8",    "NORB_Init@8", "_NORB_Init", "_NORB_Process@12",
                                          "_NORB_Release@4", "LogToFile",   "xMessage",   "xApiRun",
                                          "DllMain",         "_DllMain@12"};
    const InstanceConfig config = Geometry();
    InstanceHandle *hd = NULL;
    Api api;
    Frame frame;
    FrameBuffer buffer;
    char *log;
    int32_t type;
    size_t i;

    if (!LoadApi(&api)) return;
    for (i = 0; i < sizeof kHidden / sizeof kHidden[0]; ++i) {
        if (GetProcAddress(api.dll, kHidden[i])) {
            printf("norb.dll exports %s\n", kHidden[i]);
            ++g_failures;
        }
    }

    /* Without NORB_LOG_FILE the library logs to the fixed path. */
    _putenv_s("NORB_LOG_FILE", "");
    DeleteFileA("C:\\norb.log");
    CHECK(api.init(&hd, &config) == XERROR_NONE);
    CHECK(hd != NULL);
    log = ReadFile_("C:\\norb.log");
    CHECK(log != NULL);
    if (log) {
        CHECK(strstr(log, "NORB version v1.0.3  compiled at ") != NULL);
        /* Text mode: the banner line ends in CR LF on Windows. */
        CHECK(strstr(log, "\r\n") != NULL);
        free(log);
    }

    frame = NewFrame(7);
    buffer = Buffer(&frame);
    for (type = 0; type < NORB_FUNC_TYPE_NUM; ++type) {
        const ProcessParam p = Request(type);
        const uint32_t code = api.process(hd, &p, &buffer);
        if (code != XERROR_NONE) {
            printf("NORB_Process type %d returned 0x%08x\n", (int)type, (unsigned)code);
            ++g_failures;
        }
    }
    {
        const ProcessParam bad = Request(NORB_FUNC_TYPE_NUM);
        CHECK(api.process(hd, &bad, &buffer) == XERROR_FUNC_TYPE);
    }
    CHECK(api.release(&hd) == XERROR_NONE);
    CHECK(hd == NULL);
    CHECK(api.release(&hd) == XERROR_HANDLE);
    free(frame.block);
    CHECK(FreeLibrary(api.dll));
}

/* Runs Init, every function and Release through CallMisaligned with the given
 * offset (0: the plain aligned calls) on a fresh frame; returns the frame and
 * stores the codes. */
static Frame RunAll(const Api *api, uint32_t misalign, uint32_t codes[NORB_FUNC_TYPE_NUM + 2]) {
    const InstanceConfig config = Geometry();
    InstanceHandle *hd = NULL;
    Frame frame = NewFrame(11);
    FrameBuffer buffer = Buffer(&frame);
    int32_t type;
    codes[0] = CallMisaligned((const void *)api->init, &hd, &config, NULL, misalign);
    for (type = 0; type < NORB_FUNC_TYPE_NUM; ++type) {
        ProcessParam p = Request(type);
        /* Two frames of a stream, so the temporal paths of denoise and HDR run. */
        p.video_mode = 0;
        CallMisaligned((const void *)api->process, hd, &p, &buffer, misalign);
        p.video_mode = 2;
        codes[1 + type] = CallMisaligned((const void *)api->process, hd, &p, &buffer, misalign);
    }
    codes[NORB_FUNC_TYPE_NUM + 1] = CallMisaligned((const void *)api->release, &hd, NULL, NULL, misalign);
    return frame;
}

static void MisalignedRun(void) {
    static const uint32_t kOffsets[] = {4, 8, 12};
    uint32_t want[NORB_FUNC_TYPE_NUM + 2];
    Api api;
    Frame reference;
    size_t k, n;

    /* The thunk really shifts the stack: a plain call enters with the
     * return address just below a 16-byte boundary. */
    CHECK(CallMisaligned((const void *)StackOffsetAtEntry, NULL, NULL, NULL, 0) == 12);
    for (k = 0; k < sizeof kOffsets / sizeof kOffsets[0]; ++k)
        CHECK(CallMisaligned((const void *)StackOffsetAtEntry, NULL, NULL, NULL, kOffsets[k]) == 12 - kOffsets[k]);

    if (!LoadApi(&api)) return;
    reference = RunAll(&api, 0, want);
    for (n = 0; n < NORB_FUNC_TYPE_NUM + 2; ++n) {
        if (want[n] != XERROR_NONE) {
            printf("aligned call %u returned 0x%08x\n", (unsigned)n, (unsigned)want[n]);
            ++g_failures;
        }
    }
    for (k = 0; k < sizeof kOffsets / sizeof kOffsets[0]; ++k) {
        uint32_t got[NORB_FUNC_TYPE_NUM + 2];
        Frame frame = RunAll(&api, kOffsets[k], got);
        for (n = 0; n < NORB_FUNC_TYPE_NUM + 2; ++n) {
            if (got[n] != want[n]) {
                printf("stack offset %u: call %u returned 0x%08x, aligned 0x%08x\n", (unsigned)kOffsets[k], (unsigned)n,
                       (unsigned)got[n], (unsigned)want[n]);
                ++g_failures;
            }
        }
        if (memcmp(frame.plane[0], reference.plane[0], FrameBytes()) != 0) {
            printf("stack offset %u: output differs from the aligned calls\n", (unsigned)kOffsets[k]);
            ++g_failures;
        }
        free(frame.block);
    }
    free(reference.block);
    CHECK(FreeLibrary(api.dll));
}

int main(int argc, char **argv) {
    if (argc != 2) {
        printf("usage: %s host|misaligned\n", argv[0]);
        return 2;
    }
    if (strcmp(argv[1], "host") == 0) {
        HostRun();
    } else if (strcmp(argv[1], "misaligned") == 0) {
        MisalignedRun();
    } else {
        printf("unknown mode %s\n", argv[1]);
        return 2;
    }
    if (g_failures) printf("%d check(s) failed\n", g_failures);
    return g_failures ? 1 : 0;
}
