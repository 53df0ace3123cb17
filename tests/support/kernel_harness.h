// Infrastructure of the kernel equality harness (tests/kernels): guarded
// buffers at chosen misalignments, fill patterns, the case list, each kernel
// family's table of record entries with their case generators, and the
// byte-for-byte comparison (and, on request, timing) of a record against the
// scalar one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "api/api_internal.h"
#include "xcpu.h"

namespace kernel_harness {

// Deterministic 32-bit generator (xorshift), so a failing seed reproduces.
class Rng {
public:
    explicit Rng(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {
        if (state_ == 0) state_ = 1;
    }
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Uniform in [lo, hi].
    int32_t Range(int32_t lo, int32_t hi) {
        return lo + static_cast<int32_t>(Next() % static_cast<uint32_t>(hi - lo + 1));
    }

private:
    uint32_t state_;
};

// Content of an input plane.
enum class Pattern : int32_t {
    kRandom,       // uniform bytes
    kZero,         // all 0
    kFull,         // all 255
    kAlternating,  // 0 and 255 in a checkerboard
    kRampX,        // rises along the row, wrapping
    kRampY,        // rises down the column, wrapping
    kHalves,       // left half 0, right half 255
    kNoisyFlat,    // 128 +- 3: small variances, the combination's flat case
};
constexpr int32_t kPatternCount = 8;
const char *PatternName(Pattern p);

// A buffer with guard bytes before and after its payload. The payload's
// address is `misalign` bytes past a 16-byte boundary. The guards hold a
// known pattern; under AddressSanitizer they are also poisoned while a
// kernel runs, so that a read outside the payload is reported too.
class GuardedBuffer {
public:
    static constexpr size_t kGuard = 64;
    GuardedBuffer(size_t bytes, uint32_t misalign);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    uint8_t *data() { return payload_; }
    const uint8_t *data() const { return payload_; }
    size_t size() const { return bytes_; }
    template <class T>
    T *as() {
        return reinterpret_cast<T *>(payload_);
    }
    // Poisons / unpoisons the guards (no-op without AddressSanitizer).
    void Seal();
    void Unseal();
    // False when a guard byte lost its pattern; *where is then its offset
    // from the payload's first byte (negative: before the payload).
    bool GuardsIntact(ptrdiff_t *where) const;

private:
    std::unique_ptr<uint8_t[]> storage_;
    uint8_t *payload_;
    size_t bytes_;
    bool sealed_ = false;
};

// Fills `rows` rows of `cols` bytes (row step `step`) with a pattern.
void FillPlane(uint8_t *dst, int32_t cols, int32_t rows, ptrdiff_t step, Pattern p, uint32_t seed);
// Fills bytes with random values.
void FillRandom(uint8_t *dst, size_t n, uint32_t seed);

// One case of a kernel: a geometry, a content and the knobs kernels take.
struct KernelCase {
    uint32_t seed = 1;
    int32_t width = 16;     // plane width (pixels)
    int32_t height = 16;    // plane height
    int32_t stride = 16;    // row step for kernels that take one (>= width)
    int32_t radius = 16;    // window radius for kernels that take one
    uint32_t misalign = 0;  // byte offset from a 16-byte boundary of every buffer
    Pattern pattern = Pattern::kRandom;
    float factor = 1.0f;  // a kernel's scalar knob (blend scale, gain)
    std::string Describe() const;
};

// The geometries every kernel is run on: awkward sizes (widths not a
// multiple of 8 or 16, odd heights, single rows and columns), strides with
// slack, every misalignment, every pattern, and the radii the modules can
// configure (dehaze 8..32, low light 8..256, 16 the front end's). The list is
// deterministic.
std::vector<KernelCase> StandardCases();

// A case of one plane, the other knobs at their defaults.
KernelCase PlaneCase(uint32_t seed, int32_t width, int32_t height, int32_t stride, uint32_t misalign,
                     Pattern pattern = Pattern::kRandom, int32_t radius = 16);
// Appends a case per plane size and every `pattern_step`-th pattern, with
// seeds counting up from `first_seed`; the row step has 0, 1 or 2 times
// `slack` bytes beyond the width and the misalignment follows the seed.
struct PlaneSize {
    int32_t width, height;
};
void AddSizedCases(std::vector<KernelCase> *cases, std::initializer_list<PlaneSize> sizes, uint32_t first_seed,
                   int32_t pattern_step, int32_t slack);

// What one run of a kernel produced: named output buffers. `elem` is the
// element size in bytes and `row_elems` the elements per row, used only to
// report the first differing coordinate.
struct Output {
    std::string name;
    GuardedBuffer *buffer;
    int32_t elem;
    int64_t row_elems;
};

// The buffers of one run (owned), the outputs to compare and the time the
// kernel calls took.
class KernelRun {
public:
    // repeats: how often Call runs its kernel code (1 when comparing; more
    // when timing, the outputs then being of no interest).
    explicit KernelRun(int32_t repeats = 1) : repeats_(repeats) {}
    // A sealed buffer of `bytes` at the case's misalignment, filled with `fill`.
    GuardedBuffer *Buffer(size_t bytes, uint32_t misalign, uint8_t fill = 0);
    void AddOutput(const std::string &name, GuardedBuffer *buffer, int32_t elem, int64_t row_elems);
    const std::vector<Output> &outputs() const { return outputs_; }
    void UnsealAll();
    // Runs the case's kernel calls (everything but making the inputs and
    // registering the outputs), `repeats` times, and adds up their time.
    void Call(const std::function<void()> &kernels);
    double seconds() const { return seconds_; }

private:
    int32_t repeats_;
    double seconds_ = 0.0;
    std::vector<std::unique_ptr<GuardedBuffer>> owned_;
    std::vector<Output> outputs_;
};

// The case's plane with its row step (stride x height bytes, every byte of
// the step filled from the case), at the case's misalignment.
GuardedBuffer *StridedPlane(const KernelCase &c, KernelRun *out);

// One entry of a kernel family's record and its case generator. `run`
// prepares the inputs from the case (the same bytes for every record), calls
// the record's kernels inside out->Call and registers the output buffers.
// The harness hands it the scalar records, and for each form the scalar
// records with this one entry taken from that form, so that a difference
// belongs to this entry; a generator may thus call other entries of the
// record too (a stage chain). `cases` may adapt or extend the standard list
// (null: StandardCases()).
struct EntryCase {
    const char *name;  // the record's field
    size_t offset;     // of the field in the family's record
    void (*run)(const InstanceKernels &k, const KernelCase &c, KernelRun *out);
    std::vector<KernelCase> (*cases)();
};
#define HARNESS_ENTRY(Record, field, run, cases) \
    kernel_harness::EntryCase { #field, offsetof(Record, field), run, cases }

// True when `entries` names every field of a record of `record_size` bytes
// (function pointers only) once (HARNESS_FAMILY checks it).
template <size_t N>
constexpr bool CoversRecord(const EntryCase (&entries)[N], size_t record_size) {
    if (N * sizeof(void (*)()) != record_size) return false;
    for (size_t i = 0; i < N; ++i) {
        if (entries[i].offset % sizeof(void (*)()) != 0 || entries[i].offset >= record_size) return false;
        for (size_t j = 0; j < i; ++j)
            if (entries[j].offset == entries[i].offset) return false;
    }
    return true;
}

// A kernel family: its record inside InstanceKernels and its table.
struct KernelFamily {
    const char *name;  // InstanceKernels' field
    size_t offset;     // of the record in InstanceKernels
    size_t size;       // of the record
    const EntryCase *entries;
    size_t count;
};
// Defines the family table `name` of InstanceKernels' record `field` from
// its entries (at namespace scope, after the entries), checking at compile
// time that they name every field of the record once, so that a new record
// entry without a case fails to build.
#define HARNESS_FAMILY(name, field, entries)                                                           \
    static_assert(kernel_harness::CoversRecord(entries, sizeof(InstanceKernels::field)),               \
                  "every entry of InstanceKernels::" #field " needs one case generator in " #entries); \
    extern const kernel_harness::KernelFamily name = {#field, offsetof(InstanceKernels, field),        \
                                                      sizeof(InstanceKernels::field), entries,         \
                                                      sizeof(entries) / sizeof(entries[0])}

// The records `form` compares with the scalar ones for one entry: the
// scalar records with that entry taken from `form`'s records.
InstanceKernels WithEntryOf(const KernelFamily &family, const EntryCase &entry, const InstanceKernels &scalar,
                            const InstanceKernels &form);
// The entry's function pointer in `k`, as bytes, to tell forms apart.
std::string EntryBytes(const KernelFamily &family, const EntryCase &entry, const InstanceKernels &k);

// Runs the scalar records and `candidate` (named `label`) on every case of
// `entry`; returns "" when all outputs and guards agree byte for byte, else
// a report naming the entry, the label, seed, case and the first differing
// coordinate.
std::string CompareRecords(const KernelFamily &family, const EntryCase &entry, const InstanceKernels &scalar,
                           const InstanceKernels &candidate, const char *label);

// Benchmarking on request: the environment variable NORB_HARNESS_BENCH set
// to a repeat count (a value below 1, or no number, means 10) makes the
// harness time every compared entry, scalar against the form, over its
// cases, and print one line each. 0 when it is not set.
int32_t BenchRepeats();
// Seconds the kernel calls of every case of `entry` take in `k`, each case
// run `repeats` times; *cases (when not null) gets the number of cases.
double TimeRecords(const EntryCase &entry, const InstanceKernels &k, int32_t repeats, size_t *cases = nullptr);

}  // namespace kernel_harness
