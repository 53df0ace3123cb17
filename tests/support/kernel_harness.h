// Infrastructure of the kernel equality harness (kernel_equality_test.cpp):
// guarded buffers at chosen misalignments, fill patterns, the case list and
// the byte-for-byte comparison of a vector form against the scalar form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    int32_t width = 16;    // plane width (pixels)
    int32_t height = 16;   // plane height
    int32_t stride = 16;   // row step for kernels that take one (>= width)
    int32_t radius = 16;   // window radius for kernels that take one
    uint32_t misalign = 0; // byte offset from a 16-byte boundary of every buffer
    Pattern pattern = Pattern::kRandom;
    float factor = 1.0f;   // a kernel's scalar knob (blend scale, gain)
    std::string Describe() const;
};

// The geometries every kernel is run on: awkward sizes (widths not a
// multiple of 8 or 16, odd heights, single rows and columns), strides with
// slack, every misalignment, every pattern, and the radii the modules can
// configure (dehaze 8..32, low light 8..256, 16 the front end's). The list is
// deterministic.
std::vector<KernelCase> StandardCases();

// What one run of a kernel produced: named output buffers. `elem` is the
// element size in bytes and `row_elems` the elements per row, used only to
// report the first differing coordinate.
struct Output {
    std::string name;
    GuardedBuffer *buffer;
    int32_t elem;
    int64_t row_elems;
};

// The buffers of one run (owned) and the outputs to compare.
class KernelRun {
  public:
    // A sealed buffer of `bytes` at the case's misalignment, filled with `fill`.
    GuardedBuffer *Buffer(size_t bytes, uint32_t misalign, uint8_t fill = 0);
    void AddOutput(const std::string &name, GuardedBuffer *buffer, int32_t elem, int64_t row_elems);
    const std::vector<Output> &outputs() const { return outputs_; }
    void UnsealAll();

  private:
    std::vector<std::unique_ptr<GuardedBuffer>> owned_;
    std::vector<Output> outputs_;
};

// A kernel of the harness. `run` prepares the inputs from the case (the same
// bytes for every form), calls the kernel of `form` and registers its output
// buffers; `has_form` says whether this build has that form of the kernel.
// `cases` may adapt or extend the standard list (null: StandardCases()).
struct KernelEntry {
    const char *name;
    bool (*has_form)(SimdForm form);
    void (*run)(SimdForm form, const KernelCase &c, KernelRun *out);
    std::vector<KernelCase> (*cases)();
};

// Runs the scalar form and `form` on every case of `entry`; returns "" when
// all outputs and guards agree byte for byte, else a report naming the
// kernel, form, seed, case and the first differing coordinate.
std::string CompareForms(const KernelEntry &entry, SimdForm form);

}  // namespace kernel_harness
