/*
 * Runs a kernel entry on generated cases with the scalar records and with a candidate, then
 * compares everything both runs wrote. An entry's run function takes its buffers from a KernelRun,
 * makes its kernel calls through Call and registers its outputs; CompareRecords does this twice
 * per case, lifts the guard poisoning and turns the first difference into a report. TimeRecords
 * drives the same run functions but only adds up the time spent inside Call. Cases come from fixed
 * seeds, so a reported case can be built again.
 */
#include "support/kernel_harness.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro and Clang through __has_feature. That test is nested
// because a preprocessor without __has_feature could not parse the call.
#define HARNESS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HARNESS_ASAN 1
#endif
#endif
#if defined(HARNESS_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace kernel_harness {

namespace {

// The factor 29 is odd, so the 128 indices used for one buffer give 128 different bytes: index 0
// gives 0xA5, index 1 gives 0xB8. A block copied over a guard from elsewhere in it therefore shows
// up.
uint8_t GuardByte(size_t i) { return static_cast<uint8_t>(0xA5 ^ (i * 29)); }

}  // namespace

const char *PatternName(Pattern p) {
    switch (p) {
    case Pattern::kRandom: return "random";
    case Pattern::kZero: return "all-0";
    case Pattern::kFull: return "all-255";
    case Pattern::kAlternating: return "alternating";
    case Pattern::kRampX: return "ramp-x";
    case Pattern::kRampY: return "ramp-y";
    case Pattern::kHalves: return "halves";
    case Pattern::kNoisyFlat: return "noisy-flat";
    }
    // Reached only by a value outside the enumerators, such as a bad cast from an integer.
    return "?";
}

GuardedBuffer::GuardedBuffer(size_t bytes, uint32_t misalign) : bytes_(bytes) {
    // The 32 spare bytes cover at most 15 for rounding up to a 16-byte boundary plus at most 15 of
    // misalignment, so both guards stay inside the storage.
    const size_t total = bytes + 2 * kGuard + 32;
    storage_.reset(new uint8_t[total]);
    const uintptr_t base = reinterpret_cast<uintptr_t>(storage_.get()) + kGuard;
    const uintptr_t aligned = (base + 15) & ~static_cast<uintptr_t>(15);
    payload_ = storage_.get() + (aligned - reinterpret_cast<uintptr_t>(storage_.get())) + (misalign & 15u);
    for (size_t i = 0; i < kGuard; ++i) {
        // Front guard indices count away from the payload: index 0 is the byte just before it. The
        // rear guard continues at index kGuard. GuardsIntact must use the same numbering.
        payload_[-1 - static_cast<ptrdiff_t>(i)] = GuardByte(i);
        payload_[bytes_ + i] = GuardByte(i + kGuard);
    }
}

// The body runs before storage_ is released, so the guards are no longer poisoned when the memory
// goes back to the allocator.
GuardedBuffer::~GuardedBuffer() { Unseal(); }

void GuardedBuffer::Seal() {
#if defined(HARNESS_ASAN)
    // The flag makes repeated calls harmless; without AddressSanitizer it is all that changes.
    if (!sealed_) {
        ASAN_POISON_MEMORY_REGION(payload_ - kGuard, kGuard);
        ASAN_POISON_MEMORY_REGION(payload_ + bytes_, kGuard);
    }
#endif
    sealed_ = true;
}

void GuardedBuffer::Unseal() {
#if defined(HARNESS_ASAN)
    if (sealed_) {
        ASAN_UNPOISON_MEMORY_REGION(payload_ - kGuard, kGuard);
        ASAN_UNPOISON_MEMORY_REGION(payload_ + bytes_, kGuard);
    }
#endif
    sealed_ = false;
}

bool GuardedBuffer::GuardsIntact(ptrdiff_t *where) const {
    // Scans from offset -64 up to -1 and then past the end, so the lowest damaged offset is the
    // one reported. The guards must be unsealed first, because under AddressSanitizer these reads
    // would themselves be reported. *where is left alone when all is intact.
    for (size_t i = kGuard; i-- > 0;) {
        if (payload_[-1 - static_cast<ptrdiff_t>(i)] != GuardByte(i)) {
            *where = -1 - static_cast<ptrdiff_t>(i);
            return false;
        }
    }
    for (size_t i = 0; i < kGuard; ++i) {
        if (payload_[bytes_ + i] != GuardByte(i + kGuard)) {
            *where = static_cast<ptrdiff_t>(bytes_ + i);
            return false;
        }
    }
    return true;
}

void FillRandom(uint8_t *dst, size_t n, uint32_t seed) {
    Rng rng(seed);
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(rng.Next() >> 24);
}

// Writes only the first cols bytes of each row and leaves the rest of the step untouched. The seed
// matters just for kRandom and kNoisyFlat, which draw once per byte.
void FillPlane(uint8_t *dst, int32_t cols, int32_t rows, ptrdiff_t step, Pattern p, uint32_t seed) {
    Rng rng(seed);
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t *row = dst + y * step;
        for (int32_t x = 0; x < cols; ++x) {
            int32_t v = 0;
            switch (p) {
            case Pattern::kRandom: v = static_cast<int32_t>(rng.Next() >> 24); break;
            case Pattern::kZero: v = 0; break;
            case Pattern::kFull: v = 255; break;
            case Pattern::kAlternating: v = ((x + y) & 1) ? 255 : 0; break;
            // The mask makes the ramp wrap: x = 40, y = 2 gives 282, stored as 26.
            case Pattern::kRampX: v = (x * 7 + y) & 255; break;
            case Pattern::kRampY: v = (y * 5 + x / 3) & 255; break;
            // With a single column, cols / 2 is 0 and the whole plane becomes 255.
            case Pattern::kHalves: v = x < cols / 2 ? 0 : 255; break;
            // Yields 125 to 131.
            case Pattern::kNoisyFlat: v = 125 + static_cast<int32_t>(rng.Next() % 7); break;
            }
            row[x] = static_cast<uint8_t>(v);
        }
    }
}

std::string KernelCase::Describe() const {
    std::ostringstream s;
    s << "seed " << seed << ", size " << width << "x" << height << ", stride " << stride << ", radius " << radius
      << ", misalign " << misalign << ", pattern " << PatternName(pattern) << ", factor " << factor;
    return s.str();
}

// Builds 72 cases, four for each of the 18 sizes. All random choices come from one generator, so
// adding a size or a draw in the middle changes the cases after it.
std::vector<KernelCase> StandardCases() {
    struct Size {
        int32_t w, h;
    };
    static const Size kSizes[] = {{1, 1},   {1, 7},   {7, 1},    {3, 2},     {8, 2},    {9, 3},
                                  {15, 17}, {16, 16}, {17, 9},   {24, 5},    {31, 33},  {40, 30},
                                  {63, 2},  {64, 48}, {100, 75}, {176, 144}, {250, 37}, {333, 20}};
    static const int32_t kRadii[] = {8, 16, 16, 20, 23, 32, 64, 90, 91, 256, 1, 5};
    static const float kFactors[] = {1.0f, 0.05f, 2.0f, 5.0f, 0.5f, 3.3f, 7.9375f, -6.9375f};
    std::vector<KernelCase> cases;
    Rng rng(20240611u);
    uint32_t n = 0;
    for (const Size &s : kSizes) {
        for (int32_t rep = 0; rep < 4; ++rep, ++n) {
            KernelCase c;
            // The seed identifies the case: 1013 means n = 13, which is size index 3 (3x2) with
            // rep 1.
            c.seed = 1000 + n;
            c.width = s.w;
            c.height = s.h;
            // The first repetition of each size is the plain one, with no row slack and no
            // misalignment.
            c.stride = s.w + (rep == 0 ? 0 : rng.Range(1, 40));
            c.radius = kRadii[rng.Range(0, static_cast<int32_t>(sizeof kRadii / sizeof kRadii[0]) - 1)];
            c.misalign = static_cast<uint32_t>(rep == 0 ? 0 : rng.Range(0, 15));
            c.pattern = static_cast<Pattern>((n * 3 + static_cast<uint32_t>(rep)) % kPatternCount);
            c.factor = kFactors[n % (sizeof kFactors / sizeof kFactors[0])];
            cases.push_back(c);
        }
    }
    return cases;
}

KernelCase PlaneCase(uint32_t seed, int32_t width, int32_t height, int32_t stride, uint32_t misalign, Pattern pattern,
                     int32_t radius) {
    KernelCase c;
    c.seed = seed;
    c.width = width;
    c.height = height;
    c.stride = stride;
    c.misalign = misalign;
    c.pattern = pattern;
    c.radius = radius;
    return c;
}

// pattern_step must be positive or the inner loop would not end.
void AddSizedCases(std::vector<KernelCase> *cases, std::initializer_list<PlaneSize> sizes, uint32_t first_seed,
                   int32_t pattern_step, int32_t slack) {
    uint32_t seed = first_seed;
    for (const PlaneSize &s : sizes) {
        for (int32_t pat = 0; pat < kPatternCount; pat += pattern_step) {
            // The increment comes first, so the stride and misalignment below use n + 1. With
            // first_seed 7, width 10 and slack 4, the first case has seed 7, stride 10 + 2 * 4 =
            // 18 and misalignment 8.
            const uint32_t n = seed++;
            cases->push_back(PlaneCase(n, s.width, s.height, s.width + static_cast<int32_t>(seed % 3) * slack,
                                       seed % 16, static_cast<Pattern>(pat)));
        }
    }
}

// The run owns the buffer through a unique_ptr, so the returned pointer stays valid as owned_
// grows, until the run is destroyed. The fixed fill gives bytes that a kernel leaves unwritten the
// same value in both runs, so they compare equal.
GuardedBuffer *KernelRun::Buffer(size_t bytes, uint32_t misalign, uint8_t fill) {
    owned_.emplace_back(new GuardedBuffer(bytes, misalign));
    GuardedBuffer *b = owned_.back().get();
    if (bytes > 0) std::memset(b->data(), fill, bytes);
    b->Seal();
    return b;
}

// Stores the bare pointer, so the buffer must live as long as the run. Outputs are later matched
// by position, so a run function must register them in the same order for every record.
void KernelRun::AddOutput(const std::string &name, GuardedBuffer *buffer, int32_t elem, int64_t row_elems) {
    outputs_.push_back(Output{name, buffer, elem, row_elems});
}

void KernelRun::UnsealAll() {
    for (auto &b : owned_) b->Unseal();
}

GuardedBuffer *StridedPlane(const KernelCase &c, KernelRun *out) {
    GuardedBuffer *b = out->Buffer(static_cast<size_t>(c.stride) * static_cast<size_t>(c.height), c.misalign);
    b->Unseal();
    // The stride is passed as the column count, so slack bytes carry the pattern too. kHalves then
    // splits at half the stride: with width 10 and stride 18, at column 9.
    FillPlane(b->data(), c.stride, c.height, c.stride, c.pattern, c.seed);
    b->Seal();
    return b;
}

void KernelRun::Call(const std::function<void()> &kernels) {
    const auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < repeats_; ++i) kernels();
    // Adds to the total, so a run function may use Call several times for one case.
    seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

namespace {

// The element of `elem` bytes at p (little-endian), in decimal.
std::string ElementValue(const uint8_t *p, int32_t elem) {
    uint64_t v = 0;
    // Starts at the highest byte: the bytes 34 12 (hex) become 0x1234 and print as 4660. Signed or
    // floating-point elements appear as their unsigned bit pattern.
    for (int32_t i = elem; i-- > 0;) v = (v << 8) | p[i];
    std::ostringstream s;
    s << v;
    return s.str();
}

std::string CompareOutputs(const KernelFamily &family, const EntryCase &entry, const char *label, const KernelCase &c,
                           const KernelRun &ref, const KernelRun &got) {
    std::ostringstream head;
    head << family.name << "." << entry.name << " [" << label << " vs scalar] " << c.Describe() << ": ";
    if (ref.outputs().size() != got.outputs().size()) return head.str() + "different output lists";
    for (size_t k = 0; k < ref.outputs().size(); ++k) {
        const Output &a = ref.outputs()[k];
        const Output &b = got.outputs()[k];
        // Guards are checked before contents, and for the scalar run as well, so a stray write is
        // reported as such even if the payloads agree.
        for (const Output *o : {&a, &b}) {
            ptrdiff_t bad = 0;
            if (!o->buffer->GuardsIntact(&bad)) {
                std::ostringstream s;
                s << head.str() << (o == &a ? "scalar" : label) << " wrote outside " << o->name << " at byte offset "
                  << bad;
                return s.str();
            }
        }
        if (a.buffer->size() != b.buffer->size()) return head.str() + a.name + " sizes differ";
        const uint8_t *pa = a.buffer->data();
        const uint8_t *pb = b.buffer->data();
        const size_t n = a.buffer->size();
        if (std::memcmp(pa, pb, n) == 0) continue;
        size_t i = 0;
        while (pa[i] == pb[i]) ++i;
        // Turns the first differing byte into an element position. Byte 37 with 2-byte elements
        // and 8 per row is element 18, so row 2, column 2, and its value is read from byte 36.
        // Without a row length the column is the plain element index.
        const int64_t elem_index = static_cast<int64_t>(i) / a.elem;
        const int64_t row = a.row_elems > 0 ? elem_index / a.row_elems : 0;
        const int64_t col = a.row_elems > 0 ? elem_index % a.row_elems : elem_index;
        const size_t at = static_cast<size_t>(elem_index) * static_cast<size_t>(a.elem);
        std::ostringstream s;
        s << head.str() << a.name << " differs first at row " << row << ", column " << col << ": scalar "
          << ElementValue(pa + at, a.elem) << ", " << label << " " << ElementValue(pb + at, a.elem);
        return s.str();
    }
    return "";
}

std::vector<KernelCase> CasesOf(const EntryCase &entry) { return entry.cases ? entry.cases() : StandardCases(); }

}  // namespace

InstanceKernels WithEntryOf(const KernelFamily &family, const EntryCase &entry, const InstanceKernels &scalar,
                            const InstanceKernels &form) {
    InstanceKernels k = scalar;
    // Both offsets are in bytes and add up to the field's place inside InstanceKernels. Copying
    // raw bytes lets one function serve fields of different function pointer types; it relies on
    // each field being exactly one pointer wide, which CoversRecord checks for the family tables.
    const size_t at = family.offset + entry.offset;
    std::memcpy(reinterpret_cast<uint8_t *>(&k) + at, reinterpret_cast<const uint8_t *>(&form) + at,
                sizeof(void (*)()));
    return k;
}

std::string EntryBytes(const KernelFamily &family, const EntryCase &entry, const InstanceKernels &k) {
    const char *at = reinterpret_cast<const char *>(&k) + family.offset + entry.offset;
    // The explicit length matters, since a pointer's bytes can include zeros.
    return std::string(at, sizeof(void (*)()));
}

std::string CompareRecords(const KernelFamily &family, const EntryCase &entry, const InstanceKernels &scalar,
                           const InstanceKernels &candidate, const char *label) {
    for (const KernelCase &c : CasesOf(entry)) {
        // Both runs start fresh for each case, so nothing a kernel wrote carries over. The first
        // failing case ends the comparison.
        KernelRun ref;
        KernelRun got;
        entry.run(scalar, c, &ref);
        entry.run(candidate, c, &got);
        ref.UnsealAll();
        got.UnsealAll();
        const std::string report = CompareOutputs(family, entry, label, c, ref, got);
        if (!report.empty()) return report;
    }
    return "";
}

int32_t BenchRepeats() {
    const char *value = std::getenv("NORB_HARNESS_BENCH");
    if (value == nullptr || value[0] == '\0') return 0;
    // atoi gives 0 for text without a leading number, so "yes" and "-2" both end up as 10, while
    // "25" gives 25.
    const int32_t n = std::atoi(value);
    return n >= 1 ? n : 10;
}

double TimeRecords(const EntryCase &entry, const InstanceKernels &k, int32_t repeats, size_t *cases) {
    const std::vector<KernelCase> list = CasesOf(entry);
    if (cases != nullptr) *cases = list.size();
    double seconds = 0.0;
    for (const KernelCase &c : list) {
        KernelRun run(repeats);
        // Outputs and guards are not compared here; only the seconds gathered by Call count, which
        // leaves out preparing the inputs.
        entry.run(k, c, &run);
        run.UnsealAll();
        seconds += run.seconds();
    }
    return seconds;
}

}  // namespace kernel_harness
