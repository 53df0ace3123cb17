// Cases of the denoise module's row kernels (DenoiseKernels) for the kernel
// equality harness: the standard list (awkward widths, strides with slack,
// misalignments, edge patterns) and 1080p-wide rows, one generator per
// record entry, in the family table at the end.
#include <climits>
#include <cstring>
#include <vector>

#include "denoise/denoise_kernels.h"
#include "denoise/denoise_maincall.h"
#include "kernels/kernel_families.h"
#include "support/kernel_harness.h"

namespace {
using kernel_harness::EntryCase;
using kernel_harness::FillPlane;
using kernel_harness::KernelCase;
using kernel_harness::KernelRun;
using kernel_harness::Pattern;
using kernel_harness::Rng;

size_t PlaneBytes(const KernelCase &c) { return static_cast<size_t>(c.stride) * static_cast<size_t>(c.height); }

// One interior row after another of the temporal filter over a whole plane:
// prior, cur and next share the case's pattern with different seeds (equal
// for the regular patterns, so that a = b pairs occur), the mask mixes 255
// and kDenoiseMaskNext with near misses and 0, the weight and the pixel
// limits follow the seed.
void RunTemporalRows(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    const size_t bytes = PlaneBytes(c);
    kernel_harness::GuardedBuffer *prior = out->Buffer(bytes, c.misalign);
    kernel_harness::GuardedBuffer *cur = out->Buffer(bytes, c.misalign ^ 3u);
    kernel_harness::GuardedBuffer *next = out->Buffer(bytes, c.misalign ^ 7u);
    kernel_harness::GuardedBuffer *mask = out->Buffer(bytes, c.misalign ^ 1u);
    kernel_harness::GuardedBuffer *dst = out->Buffer(bytes, c.misalign ^ 9u, 0xA5);
    for (auto *b : {prior, cur, next, mask}) b->Unseal();
    FillPlane(cur->data(), c.width, c.height, c.stride, c.pattern, c.seed);
    FillPlane(next->data(), c.width, c.height, c.stride, c.pattern, c.seed + 1);
    FillPlane(prior->data(), c.width, c.height, c.stride, c.seed % 3 == 0 ? Pattern::kRandom : c.pattern, c.seed + 2);
    Rng rng(c.seed);
    for (size_t i = 0; i < bytes; ++i) {
        static const uint8_t kMaskBytes[8] = {255, 255, 254, kDenoiseMaskNext, kDenoiseMaskNext, 127, 0, 0};
        mask->data()[i] = kMaskBytes[rng.Next() % 8];
    }
    for (auto *b : {prior, cur, next, mask}) b->Seal();
    dst->Unseal();
    DenoiseTemporalRow row{};
    row.cur_step = c.stride;
    row.next_step = c.stride;
    row.w = DenoiseTemporalWeight(static_cast<int32_t>(c.seed % 5) + 1);
    row.beta = 1.0f - row.w;
    // The pixel limits: the classic mode's {0, 255}, the extremes and values
    // between, so that both sides of each limit occur.
    static const uint8_t kNextLimits[4] = {0, 4, 20, 255};
    static const uint8_t kPriorLimits[4] = {255, 10, 0, 40};
    row.next_limit = kNextLimits[c.seed % 4];
    row.prior_limit = kPriorLimits[(c.seed / 4) % 4];
    // The whole interior, and on odd seeds a region starting further in.
    row.x0 = c.seed % 2 ? (c.width > 6 ? 3 : 1) : 1;
    row.x1 = c.width - 1;
    out->Call([&] {
        for (int32_t i = 1; i + 1 < c.height && row.x1 > row.x0; ++i) {
            const size_t at = static_cast<size_t>(i) * static_cast<size_t>(c.stride);
            row.prior = prior->data() + at;
            row.cur = cur->data() + at;
            row.next = next->data() + at;
            row.mask = mask->data() + at;
            row.out = dst->data() + at;
            k.denoise.temporal_row(&row);
        }
    });
    dst->Seal();
    out->AddOutput("out", dst, 1, c.stride);
}

// The standard list plus 1080p-wide rows and planes of extreme content.
std::vector<KernelCase> TemporalCases() {
    std::vector<KernelCase> cases = kernel_harness::StandardCases();
    for (uint32_t s = 0; s < 8; ++s)
        cases.push_back(kernel_harness::PlaneCase(9000 + s, 1920, 3, 1920 + 16 * static_cast<int32_t>(s % 2), s,
                                                  static_cast<Pattern>(s % kernel_harness::kPatternCount)));
    // Random planes of every width 33 .. 72: every remainder of a row's
    // vector steps and tails (steps of up to 32 columns).
    for (int32_t w = 33; w <= 72; ++w)
        cases.push_back(kernel_harness::PlaneCase(9100 + static_cast<uint32_t>(w), w, 8, w + (w % 3),
                                                  static_cast<uint32_t>(w % 16)));
    return cases;
}

// The bilateral filter of every row with a full window (rows 2 .. h - 3)
// into a separate output plane.
void RunBilateralRows(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    const size_t bytes = PlaneBytes(c);
    kernel_harness::GuardedBuffer *src = out->Buffer(bytes, c.misalign);
    kernel_harness::GuardedBuffer *dst = out->Buffer(bytes, c.misalign ^ 5u, 0xA5);
    src->Unseal();
    FillPlane(src->data(), c.width, c.height, c.stride, c.pattern, c.seed);
    // Small differences make the range weights matter: on odd seeds the
    // content is pulled to within 48 levels of 100.
    if (c.seed % 2)
        for (size_t i = 0; i < bytes; ++i) src->data()[i] = static_cast<uint8_t>(100 + src->data()[i] % 48);
    src->Seal();
    dst->Unseal();
    out->Call([&] {
        for (int32_t i = 2; i + 2 < c.height && c.width >= 5; ++i) {
            const size_t at = static_cast<size_t>(i) * static_cast<size_t>(c.stride);
            k.denoise.bilateral_row(dst->data() + at, src->data() + at, c.stride, c.width);
        }
    });
    dst->Seal();
    out->AddOutput("out", dst, 1, c.stride);
}

// The standard list, and 1080p-wide planes deep enough that the quotients of
// the weighted sums come within rounding of an integer from above and below
// (a vector form that estimates them and sets them right must do both).
std::vector<KernelCase> BilateralCases() {
    std::vector<KernelCase> cases = TemporalCases();
    for (KernelCase &c : cases) {
        if (c.height < 5) c.height = 5;
        if (c.width == 1920) c.height = 64;
    }
    return cases;
}

// The content and mask of a non-local-means case: the case's pattern and,
// as small differences give weights between 0 and the largest, on seeds 1
// and 2 mod 4 the content pulled to within 40 levels of 90; the mask mixes
// 4x4 blocks of 255 (as the motion mask gives them) with single marked
// pixels and near misses (254), and on seeds divisible by 3 leaves columns
// 0 .. 299, 600 .. 899, ... unmarked, so that runs without a marked pixel
// longer than any vector form's group occur (and narrow rows have none).
void FillNlmCase(const KernelCase &c, uint8_t *img, uint8_t *mask) {
    FillPlane(img, c.width, c.height, c.stride, c.pattern, c.seed);
    if (c.seed % 4 == 1 || c.seed % 4 == 2)
        for (size_t i = 0; i < PlaneBytes(c); ++i) img[i] = static_cast<uint8_t>(90 + img[i] % 40);
    Rng rng(c.seed * 7u + 1u);
    for (int32_t i = 0; i < c.height; ++i)
        for (int32_t j = 0; j < c.width; ++j) {
            const bool block = ((i / 4) * 5 + (j / 4) * 3 + static_cast<int32_t>(c.seed)) % 4 == 0;
            const uint32_t r = rng.Next() % 16;
            const bool marked = c.seed % 3 != 0 || (j / 300) % 2 == 1;
            mask[static_cast<size_t>(i) * c.stride + j] = !marked ? 0 : (block || r == 0 ? 255 : (r == 1 ? 254 : 0));
        }
}

// The non-local means of every row with a full window (rows 3 .. h - 4),
// in place and in scan order, so that later pixels read smoothed ones; the
// strength follows the seed over 1 .. 100, and on odd seeds the columns
// start and end further in.
void RunNlmRows(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    const size_t bytes = PlaneBytes(c);
    kernel_harness::GuardedBuffer *img = out->Buffer(bytes, c.misalign, 0xA5);
    kernel_harness::GuardedBuffer *mask = out->Buffer(bytes, c.misalign ^ 6u);
    img->Unseal();
    mask->Unseal();
    FillNlmCase(c, img->data(), mask->data());
    mask->Seal();
    const int32_t *weights = NlmWeightRow(static_cast<int32_t>(c.seed % 100) + 1);
    const int32_t x0 = c.seed % 2 ? 5 : 3;
    const int32_t x1 = c.width - (c.seed % 2 ? 4 : 3);
    out->Call([&] {
        for (int32_t i = 3; i + 3 < c.height && x1 > x0; ++i)
            k.denoise.nlm_row(img->data() + static_cast<size_t>(i) * c.stride, c.stride,
                              mask->data() + static_cast<size_t>(i) * c.stride, x0, x1, weights);
    });
    img->Seal();
    out->AddOutput("img", img, 1, c.stride);
}

// The ghost-free non-local means of every row with a full window, from the
// unchanged image into a separate output, content and mask as above: the
// weights are the table of a noise level that follows the seed (0 .. 59, so
// that small and large strengths occur), or on seeds divisible by 5 any
// bytes up to the largest weight with zeros among them, or on seeds 1 mod 5
// a table that is constant from one distance past 13, 14, 27 or 28 on but
// not from that distance (the distances of sums a vector form keeps in
// saturated bytes), so that a form that takes such a table for a flat one
// shows.
void RunNlmGhostFreeRows(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    const size_t bytes = PlaneBytes(c);
    kernel_harness::GuardedBuffer *img = out->Buffer(bytes, c.misalign);
    kernel_harness::GuardedBuffer *mask = out->Buffer(bytes, c.misalign ^ 6u);
    kernel_harness::GuardedBuffer *dst = out->Buffer(bytes, c.misalign ^ 5u, 0xA5);
    img->Unseal();
    mask->Unseal();
    FillNlmCase(c, img->data(), mask->data());
    img->Seal();
    mask->Seal();
    Rng rng(c.seed * 7u + 3u);
    uint8_t table[kNlmGhostFreeDistances];
    NlmGhostFreeTable(static_cast<int32_t>(c.seed % 60), table);
    if (c.seed % 5 == 0)
        for (uint8_t &t : table)
            t = rng.Next() % 3 == 0 ? 0 : static_cast<uint8_t>(rng.Next() % (kNlmGhostFreeWeight + 1));
    if (c.seed % 5 == 1) {
        static const int32_t kSteps[4] = {13, 14, 27, 28};
        const int32_t step = kSteps[(c.seed / 5) % 4];
        table[step] = static_cast<uint8_t>(table[step + 1] + 9);
        for (int32_t d = step + 2; d < kNlmGhostFreeDistances; ++d) table[d] = table[step + 1];
    }
    const int32_t x0 = c.seed % 2 ? 5 : 3;
    const int32_t x1 = c.width - (c.seed % 2 ? 4 : 3);
    dst->Unseal();
    out->Call([&] {
        for (int32_t i = 3; i + 3 < c.height && x1 > x0; ++i) {
            const size_t row = static_cast<size_t>(i) * c.stride;
            k.denoise.nlm_ghost_free_row(dst->data() + row, img->data() + row, c.stride, mask->data() + row, x0, x1,
                                         table);
        }
    });
    dst->Seal();
    out->AddOutput("dst", dst, 1, c.stride);
}

std::vector<KernelCase> NlmCases() {
    std::vector<KernelCase> cases = TemporalCases();
    for (KernelCase &c : cases)
        if (c.height < 7) c.height = 7;
    return cases;
}

// The non-local-means cases and whole rows of the noise levels 8 .. 19: the
// tables constant from distance 28 on but not from 14 (8 .. 13) and those
// of neither (14 on), which vector forms may take in different ways.
std::vector<KernelCase> GhostFreeCases() {
    std::vector<KernelCase> cases = NlmCases();
    for (uint32_t s = 0; s < 12; ++s)
        cases.push_back(kernel_harness::PlaneCase(9248 + s, 1920, 7, 1920 + 16 * static_cast<int32_t>(s % 3), s,
                                                  static_cast<Pattern>(s % kernel_harness::kPatternCount)));
    return cases;
}

// The noise sum of every row with neighbours above and below, each sum
// written to an output as 8 bytes, and the 4x4 block sums of every band of 4
// rows over the whole width's blocks (the column count need not be a multiple
// of 4: the last columns are left out, as the motion mask does).
void RunNoiseRows(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    const size_t bytes = PlaneBytes(c);
    kernel_harness::GuardedBuffer *src = out->Buffer(bytes, c.misalign);
    kernel_harness::GuardedBuffer *sums = out->Buffer(static_cast<size_t>(c.height) * 8, 0, 0xA5);
    src->Unseal();
    FillPlane(src->data(), c.width, c.height, c.stride, c.pattern, c.seed);
    src->Seal();
    sums->Unseal();
    const uint8_t *p = src->data();
    out->Call([&] {
        for (int32_t i = 1; i + 1 < c.height && c.width >= 3; ++i) {
            const uint64_t s = k.denoise.noise_row(p + (i - 1) * c.stride, p + i * c.stride, p + (i + 1) * c.stride,
                                                   c.width);
            std::memcpy(sums->data() + 8 * i, &s, 8);
        }
    });
    sums->Seal();
    out->AddOutput("sums", sums, 8, 1);
}

void RunBlockSums(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    const size_t bytes = PlaneBytes(c);
    const int32_t nb = c.width / 4;
    kernel_harness::GuardedBuffer *src = out->Buffer(bytes, c.misalign);
    kernel_harness::GuardedBuffer *sums = out->Buffer(
        static_cast<size_t>(c.height / 4) * static_cast<size_t>(nb) * 4 + 4, 0, 0xA5);
    src->Unseal();
    FillPlane(src->data(), c.width, c.height, c.stride, c.pattern, c.seed);
    src->Seal();
    sums->Unseal();
    out->Call([&] {
        for (int32_t bi = 0; bi < c.height / 4; ++bi)
            k.denoise.block_sums(sums->as<int32_t>() + bi * nb, src->data() + 4 * bi * c.stride, c.stride, nb);
    });
    sums->Seal();
    out->AddOutput("sums", sums, 4, nb);
}

// The motion of every inner band of a grid of c.height bands of c.width
// blocks, from squared differences that are arbitrary (up to 4080^2), or
// straddle the threshold, or (seeds divisible by 3) make energies equal to
// it. The mask starts with arbitrary bytes, which the blocks that do not
// move must keep; the counts are compared too.
void RunBlockMotion(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    const int32_t nb = c.width;
    const size_t values = static_cast<size_t>(nb) * static_cast<size_t>(c.height);
    static const int32_t kThresholds[] = {0, 60000, 945000, INT32_MAX, 3 * 4080 * 4080};
    const int32_t threshold = c.seed % 3 == 0 ? 9 * 1000 : kThresholds[c.seed % 5];
    kernel_harness::GuardedBuffer *diffs = out->Buffer(4 * values, c.misalign & ~3u);
    kernel_harness::GuardedBuffer *mask = out->Buffer(4 * values, c.misalign);
    kernel_harness::GuardedBuffer *counts = out->Buffer(4 * static_cast<size_t>(c.height), 0, 0xA5);
    diffs->Unseal();
    mask->Unseal();
    Rng rng(c.seed * 3u + 11u);
    int32_t *d = diffs->as<int32_t>();
    const int32_t largest = 4080 * 4080;
    const int32_t top = c.seed % 2 && threshold / 9 < largest / 2 ? 2 * (threshold / 9) : largest;
    for (size_t i = 0; i < values; ++i) {
        if (c.pattern == Pattern::kZero)
            d[i] = 0;
        else
            d[i] = c.seed % 3 == 0 ? 1000 + rng.Range(-1, 1) : rng.Range(0, top);
    }
    kernel_harness::FillRandom(mask->data(), mask->size(), c.seed + 5);
    diffs->Seal();
    mask->Seal();
    counts->Unseal();
    out->Call([&] {
        for (int32_t band = 1; band + 1 < c.height; ++band) {
            const int32_t moving = k.denoise.block_motion(mask->data() + 4 * band * nb, d + (band - 1) * nb,
                                                          d + band * nb, d + (band + 1) * nb, nb, threshold);
            std::memcpy(counts->data() + 4 * band, &moving, 4);
        }
    });
    counts->Seal();
    out->AddOutput("mask", mask, 1, 4 * nb);
    out->AddOutput("counts", counts, 4, 1);
}

// Two planes of SAD cases and room for `per_block` SADs of every block that
// lies `reach` columns and rows inside (none in smaller planes).
struct SadPlanes {
    kernel_harness::GuardedBuffer *a;
    kernel_harness::GuardedBuffer *b;
    kernel_harness::GuardedBuffer *sads;
    int32_t nx;
    int32_t ny;
    // The i-th other block of the block at (x, y): anywhere, by a fixed
    // scatter of the position.
    const uint8_t *Other(const KernelCase &c, int32_t x, int32_t y, uint32_t i) const {
        const int32_t bx = static_cast<int32_t>((x * 7u + y * 3u + c.seed + 5 * i) % static_cast<uint32_t>(nx));
        const int32_t by = static_cast<int32_t>((y * 5u + x + c.seed + 3 * i) % static_cast<uint32_t>(ny));
        return b->data() + by * c.stride + bx;
    }
    const uint8_t *Block(const KernelCase &c, int32_t x, int32_t y) const { return a->data() + y * c.stride + x; }
    uint32_t *Out(int32_t x, int32_t y, int32_t per_block) const {
        return sads->as<uint32_t>() + per_block * (y * nx + x);
    }
    // f(x, y) for every block, in rows.
    template <typename F>
    void Each(F f) const {
        for (int32_t y = 0; y < ny; ++y)
            for (int32_t x = 0; x < nx; ++x) f(x, y);
    }
};

SadPlanes SadPlanesOf(const KernelCase &c, KernelRun *out, int32_t reach, int32_t per_block) {
    const size_t bytes = PlaneBytes(c);
    SadPlanes p{};
    p.a = out->Buffer(bytes, c.misalign);
    p.b = out->Buffer(bytes, c.misalign ^ 5u);
    p.nx = c.width >= reach ? c.width - reach + 1 : 0;
    p.ny = c.height >= reach ? c.height - reach + 1 : 0;
    p.sads = out->Buffer(4 * static_cast<size_t>(per_block * p.nx * p.ny) + 4, 0, 0xA5);
    p.a->Unseal();
    p.b->Unseal();
    FillPlane(p.a->data(), c.width, c.height, c.stride, c.pattern, c.seed);
    FillPlane(p.b->data(), c.width, c.height, c.stride, c.seed % 2 ? Pattern::kRandom : c.pattern, c.seed + 3);
    p.a->Seal();
    p.b->Seal();
    p.sads->Unseal();
    return p;
}

void SealSads(const SadPlanes &p, KernelRun *out, int32_t per_block) {
    p.sads->Seal();
    out->AddOutput("sads", p.sads, 4, p.nx > 0 ? per_block * p.nx : 1);
}

// SADs of every 8 x 8 block of one plane against blocks of another at
// offsets from the seed (planes of at least 8 x 8; smaller cases run none).
void RunSad8x8(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    const SadPlanes p = SadPlanesOf(c, out, 8, 1);
    out->Call([&] {
        p.Each([&](int32_t x, int32_t y) {
            *p.Out(x, y, 1) = k.denoise.sad8x8(p.Block(c, x, y), c.stride, p.Other(c, x, y, 0), c.stride);
        });
    });
    SealSads(p, out, 1);
}

// Four SADs a call: every 8 x 8 block of one plane against four blocks of
// another, by the same scatter as above and three more steps of it.
void RunSad8x8X4(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    const SadPlanes p = SadPlanesOf(c, out, 8, 4);
    out->Call([&] {
        p.Each([&](int32_t x, int32_t y) {
            const uint8_t *q[4];
            for (uint32_t i = 0; i < 4; ++i) q[i] = p.Other(c, x, y, i);
            k.denoise.sad8x8_x4(p.Block(c, x, y), c.stride, q, c.stride, p.Out(x, y, 4));
        });
    });
    SealSads(p, out, 4);
}

// Half-pixel SADs of every 8 x 8 block of one plane against the blocks of
// another at scattered positions, each of the four half-pixel steps (by
// position), the reads kept inside the plane.
void RunOwnHalfSads(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    const SadPlanes p = SadPlanesOf(c, out, 9, 1);
    out->Call([&] {
        p.Each([&](int32_t x, int32_t y) {
            const int32_t step = (x + 2 * y + static_cast<int32_t>(c.seed)) % 4;
            *p.Out(x, y, 1) = k.denoise.own_half_sad(p.Block(c, x, y), c.stride, p.Other(c, x, y, 0), c.stride,
                                                     step & 1, step >> 1);
        });
    });
    SealSads(p, out, 1);
}

// The four half-pixel SADs around blocks of the other plane (a pixel of
// margin on every side).
void RunOwnHalfSadAxes(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    const SadPlanes p = SadPlanesOf(c, out, 10, 4);
    out->Call([&] {
        p.Each([&](int32_t x, int32_t y) {
            k.denoise.own_half_sad_axes(p.Block(c, x, y), c.stride, p.Other(c, x, y, 0) + c.stride + 1, c.stride,
                                        p.Out(x, y, 4));
        });
    });
    SealSads(p, out, 4);
}

// Rows of the own mode's compensated average: 0 to 4 neighbours (by seed),
// distances around the table's range and beyond 65535, scales up to 2^16 - 1,
// gates on odd seeds, weights written on seeds divisible by 3.
void RunOwnRows(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    const int32_t n = c.width;
    const int32_t refs = static_cast<int32_t>(c.seed % 5);
    const size_t bytes = PlaneBytes(c);
    kernel_harness::GuardedBuffer *cur = out->Buffer(bytes, c.misalign);
    kernel_harness::GuardedBuffer *ref[kDenoiseOwnMaxRefs];
    kernel_harness::GuardedBuffer *dist[kDenoiseOwnMaxRefs];
    kernel_harness::GuardedBuffer *gate[kDenoiseOwnMaxRefs];
    kernel_harness::GuardedBuffer *weight[kDenoiseOwnMaxRefs];
    for (int32_t r = 0; r < kDenoiseOwnMaxRefs; ++r) {
        ref[r] = out->Buffer(bytes, c.misalign ^ static_cast<uint32_t>(r + 1));
        dist[r] = out->Buffer(4 * static_cast<size_t>(n) * static_cast<size_t>(c.height), 0);
        gate[r] = out->Buffer(static_cast<size_t>(n), c.misalign);
        weight[r] = out->Buffer(static_cast<size_t>(n), c.misalign ^ 2u, 0xA5);
    }
    kernel_harness::GuardedBuffer *dst = out->Buffer(bytes, c.misalign ^ 9u, 0xA5);
    kernel_harness::GuardedBuffer *total = out->Buffer(bytes, c.misalign ^ 11u, 0xA5);
    cur->Unseal();
    FillPlane(cur->data(), c.width, c.height, c.stride, c.pattern, c.seed);
    cur->Seal();
    Rng rng(c.seed * 13u + 5u);
    for (int32_t r = 0; r < kDenoiseOwnMaxRefs; ++r) {
        ref[r]->Unseal();
        FillPlane(ref[r]->data(), c.width, c.height, c.stride, r % 2 ? Pattern::kRandom : c.pattern, c.seed + 7 * r);
        ref[r]->Seal();
        gate[r]->Unseal();
        for (int32_t j = 0; j < n; ++j) gate[r]->data()[j] = static_cast<uint8_t>(rng.Range(0, kDenoiseOwnFull));
        gate[r]->Seal();
    }
    uint16_t scale[256];
    const int32_t top = c.seed % 4 == 0 ? 65535 : 4096;
    for (int32_t v = 0; v < 256; ++v) scale[v] = static_cast<uint16_t>(rng.Range(0, top));
    uint8_t table[kDenoiseOwnSteps];
    for (int32_t q = 0; q < kDenoiseOwnSteps; ++q)
        table[q] = static_cast<uint8_t>(c.seed % 3 == 1 ? rng.Range(0, kDenoiseOwnFull)
                                                        : (kDenoiseOwnFull * (kDenoiseOwnSteps - 1 - q)) / 63);
    for (int32_t r = 0; r < kDenoiseOwnMaxRefs; ++r) {
        dist[r]->Unseal();
        uint32_t *d = dist[r]->as<uint32_t>();
        for (int32_t i = 0; i < c.height; ++i)
            for (int32_t j = 0; j < n; ++j)
                d[i * n + j] = rng.Next() % 8 == 0 ? rng.Next() : static_cast<uint32_t>(rng.Range(0, 14000 >> (i % 4)));
        dist[r]->Seal();
    }
    for (auto *b : {dst, total}) b->Unseal();
    for (auto *b : weight) b->Unseal();
    out->Call([&] {
        for (int32_t i = 0; i < c.height; ++i) {
            const size_t at = static_cast<size_t>(i) * static_cast<size_t>(c.stride);
            DenoiseOwnRow row{};
            row.cur = cur->data() + at;
            row.refs = refs;
            for (int32_t r = 0; r < refs; ++r) {
                row.ref[r] = ref[r]->data() + at;
                // Three rows of distances (their sum wraps where they are large).
                for (int32_t t = 0; t < 3; ++t)
                    row.dist[r][t] = dist[r]->as<uint32_t>() + static_cast<ptrdiff_t>((i + t) % c.height) * n;
                row.gate[r] = c.seed % 2 ? gate[r]->data() : nullptr;
                row.weight[r] = c.seed % 3 == 0 ? weight[r]->data() : nullptr;
            }
            row.scale = scale;
            row.table = table;
            row.out = dst->data() + at;
            row.total = total->data() + at;
            row.n = n;
            k.denoise.own_row(&row);
        }
    });
    for (auto *b : {dst, total}) b->Seal();
    for (auto *b : weight) b->Seal();
    out->AddOutput("out", dst, 1, c.stride);
    out->AddOutput("total", total, 1, c.stride);
    for (int32_t r = 0; r < kDenoiseOwnMaxRefs; ++r) out->AddOutput("weight", weight[r], 1, n);
}

// Squared differences of every row of two planes summed across three
// columns, into rows that alternate between set and added to.
void RunOwnSq3Rows(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    const size_t bytes = PlaneBytes(c);
    kernel_harness::GuardedBuffer *a = out->Buffer(bytes, c.misalign);
    kernel_harness::GuardedBuffer *b = out->Buffer(bytes, c.misalign ^ 3u);
    kernel_harness::GuardedBuffer *h = out->Buffer(4 * bytes, 0);
    a->Unseal();
    b->Unseal();
    FillPlane(a->data(), c.width, c.height, c.stride, c.pattern, c.seed);
    FillPlane(b->data(), c.width, c.height, c.stride, c.seed % 2 ? Pattern::kRandom : c.pattern, c.seed + 1);
    a->Seal();
    b->Seal();
    h->Unseal();
    Rng rng(c.seed * 3u + 2u);
    for (size_t i = 0; i < bytes; ++i) h->as<uint32_t>()[i] = static_cast<uint32_t>(rng.Range(0, 1 << 20));
    out->Call([&] {
        if (c.width < 2) return;
        for (int32_t i = 0; i < c.height; ++i) {
            const size_t at = static_cast<size_t>(i) * static_cast<size_t>(c.stride);
            k.denoise.own_sq3_row(h->as<uint32_t>() + at, a->data() + at, b->data() + at, c.width, i % 2);
        }
    });
    h->Seal();
    out->AddOutput("h", h, 4, c.stride);
}

// Rows of a plane moved by spans drawn by seed: lengths 1 .. 20 across
// the row, whole-pixel and fractional vectors of one or two fractional bits,
// reaching up to a third of the row and three rows away, so that spans read
// inside, at and beyond the plane's sides (those are edge spans; some spans
// inside are marked edge too).
void RunOwnCompensateRows(const InstanceKernels &k, const KernelCase &c, KernelRun *out) {
    const size_t bytes = PlaneBytes(c);
    kernel_harness::GuardedBuffer *src = out->Buffer(bytes, c.misalign);
    kernel_harness::GuardedBuffer *dst = out->Buffer(bytes, c.misalign ^ 3u, 0xA5);
    src->Unseal();
    FillPlane(src->data(), c.width, c.height, c.stride, c.pattern, c.seed);
    src->Seal();
    Rng rng(c.seed * 7u + 1u);
    std::vector<DenoiseOwnSpan> spans(static_cast<size_t>(c.width) + 1);
    dst->Unseal();
    out->Call([&] {
        for (int32_t y = 0; y < c.height; ++y) {
            const int32_t bits = 1 + (y + static_cast<int32_t>(c.seed)) % 2;
            const int32_t s = 1 << bits;
            const int32_t reach = c.width / 3 + 1;
            int32_t n = 0;
            for (int32_t x = 0; x < c.width; ++n) {
                DenoiseOwnSpan &sp = spans[static_cast<size_t>(n)];
                const int32_t len = rng.Range(1, 20);
                const int32_t fx = rng.Range(0, 2) == 0 ? 0 : rng.Range(0, s - 1);
                const int32_t fy = rng.Range(0, 2) == 0 ? 0 : rng.Range(0, s - 1);
                sp.x0 = static_cast<int16_t>(x);
                sp.x1 = static_cast<int16_t>(x + len < c.width ? x + len : c.width);
                sp.ix = static_cast<int16_t>(rng.Range(-reach, reach));
                sp.iy = static_cast<int16_t>(rng.Range(-3, 3));
                sp.w[0] = static_cast<uint8_t>((s - fx) * (s - fy));
                sp.w[1] = static_cast<uint8_t>(fx * (s - fy));
                sp.w[2] = static_cast<uint8_t>((s - fx) * fy);
                sp.w[3] = static_cast<uint8_t>(fx * fy);
                const bool inside = sp.x0 + sp.ix >= 0 && sp.x1 + sp.ix < c.width;
                sp.edge = inside && rng.Range(0, 7) != 0 ? 0 : 1;
                x = sp.x1;
            }
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(c.stride);
            // One row, or the rest of the plane in one call.
            const int32_t count = y % 5 == 4 ? c.height - y : 1;
            k.denoise.own_compensate_rows(dst->data() + at, c.stride, src->data(), c.stride, c.height, c.width, y,
                                          count, spans.data(), n, 2 * bits);
            y += count - 1;
        }
    });
    dst->Seal();
    out->AddOutput("out", dst, 1, c.stride);
}

constexpr EntryCase kDenoiseEntries[] = {
    HARNESS_ENTRY(DenoiseKernels, noise_row, RunNoiseRows, TemporalCases),
    HARNESS_ENTRY(DenoiseKernels, block_sums, RunBlockSums, BilateralCases),
    HARNESS_ENTRY(DenoiseKernels, temporal_row, RunTemporalRows, TemporalCases),
    HARNESS_ENTRY(DenoiseKernels, bilateral_row, RunBilateralRows, BilateralCases),
    HARNESS_ENTRY(DenoiseKernels, nlm_row, RunNlmRows, NlmCases),
    HARNESS_ENTRY(DenoiseKernels, nlm_ghost_free_row, RunNlmGhostFreeRows, GhostFreeCases),
    HARNESS_ENTRY(DenoiseKernels, block_motion, RunBlockMotion, TemporalCases),
    HARNESS_ENTRY(DenoiseKernels, sad8x8, RunSad8x8, BilateralCases),
    HARNESS_ENTRY(DenoiseKernels, sad8x8_x4, RunSad8x8X4, BilateralCases),
    HARNESS_ENTRY(DenoiseKernels, own_row, RunOwnRows, TemporalCases),
    HARNESS_ENTRY(DenoiseKernels, own_sq3_row, RunOwnSq3Rows, TemporalCases),
    HARNESS_ENTRY(DenoiseKernels, own_half_sad, RunOwnHalfSads, BilateralCases),
    HARNESS_ENTRY(DenoiseKernels, own_half_sad_axes, RunOwnHalfSadAxes, BilateralCases),
    HARNESS_ENTRY(DenoiseKernels, own_compensate_rows, RunOwnCompensateRows, TemporalCases),
};

}  // namespace

HARNESS_FAMILY(kDenoiseFamily, denoise, kDenoiseEntries);
