// norb's own denoise mode: the held frames, the frame procedure, the
// compensated average and the spatial pass behind it.
#include "denoise/denoise_own.h"

#include <cmath>
#include <cstring>

#include "denoise/denoise_maincall.h"
#include "xcore/xmath.h"

namespace {
constexpr int32_t B = kDenoiseOwnBlock;
// The match error (the 3 x 3 sum of squared differences against its
// expectation for two noisy frames) up to which a neighbour weighs fully,
// and from which it weighs nothing; in units of that expectation.
constexpr double kLumaFull = 1.0;
constexpr double kLumaNone = 3.0;
// Pixels whose weights sum below this (in quarters of kDenoiseOwnFull: the
// pixel alone is 16) get the spatial pass.
constexpr int32_t kLowSupport = 32;
// Upper bounds of the next two classes of support; the spatial pass smooths
// each class at its share of the model's level: the level left by the
// average of about 1, 2.5, 3.5 and 4.5 frames.
constexpr int32_t kSupportBounds[5] = {0, kLowSupport, 48, 64, 250};
constexpr double kClassGain[4] = {1.0, 0.6, 0.5, 0.45};
// The non-local means' scale of patch distances (mean absolute differences
// of 3 x 3 patches), in the class's noise level: luma and chroma.
constexpr double kSpatialGain = 0.3;
constexpr double kChromaSpatialGain = 0.52;

int64_t PlaneBytes(const int32_t width[3], const int32_t height[3], int i) {
    return static_cast<int64_t>(width[i]) * height[i];
}

// Bytes of one motion field of a w0 x h0 luma plane.
int32_t FieldBytes(int32_t w0, int32_t h0) {
    return DenoiseOwnFieldCols(w0) * DenoiseOwnFieldRows(h0) * static_cast<int32_t>(sizeof(DenoiseOwnVector));
}

void CopyPlane(const XMat *src, XMat *dst) {
    for (int32_t i = 0; i < src->rows; ++i)
        std::memcpy(xMatRow(dst, i), xMatRow(src, i), static_cast<size_t>(src->cols));
}

bool SamePlane(const XMat *a, const XMat *b) {
    for (int32_t i = 0; i < a->rows; ++i)
        if (std::memcmp(xMatRow(a, i), xMatRow(b, i), static_cast<size_t>(a->cols)) != 0) return false;
    return true;
}

// dst (rows / 2 x cols / 2) = the rounded mean of each 2 x 2 block of src.
void Halve(const XMat *src, XMat *dst) {
    for (int32_t i = 0; i < dst->rows; ++i) {
        const uint8_t *a = xMatRow(src, 2 * i);
        const uint8_t *b = a + src->step;
        uint8_t *d = xMatRow(dst, i);
        for (int32_t j = 0; j < dst->cols; ++j)
            d[j] = static_cast<uint8_t>((a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1] + 2) >> 2);
    }
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The spans of one row of blocks (DenoiseOwnSpan): blocks of `block`
// pixels, vectors in 1 / 2^frac_bits pixels; blocks side by side with one
// vector make one span. Returns their number (at most the blocks').
int32_t SpansOf(const DenoiseOwnVector *field, int32_t block, int32_t frac_bits, int32_t w, DenoiseOwnSpan *out) {
    const int32_t s = 1 << frac_bits;
    const int32_t mask = s - 1;
    const int32_t blocks = (w + block - 1) / block;
    int32_t n = 0;
    for (int32_t b0 = 0; b0 < blocks;) {
        const DenoiseOwnVector v = field[b0];
        int32_t b1 = b0 + 1;
        while (b1 < blocks && field[b1].x == v.x && field[b1].y == v.y) ++b1;
        const int32_t x0 = b0 * block;
        const int32_t x1 = b1 * block < w ? b1 * block : w;
        const int32_t fx = v.x & mask, fy = v.y & mask;
        const int32_t ix = v.x >> frac_bits;
        DenoiseOwnSpan &sp = out[n++];
        sp.x0 = static_cast<int16_t>(x0);
        sp.x1 = static_cast<int16_t>(x1);
        sp.ix = static_cast<int16_t>(ix);
        sp.iy = static_cast<int16_t>(v.y >> frac_bits);
        sp.w[0] = static_cast<uint8_t>((s - fx) * (s - fy));
        sp.w[1] = static_cast<uint8_t>(fx * (s - fy));
        sp.w[2] = static_cast<uint8_t>((s - fx) * fy);
        sp.w[3] = static_cast<uint8_t>(fx * fy);
        // Columns x + ix and x + ix + 1 read.
        sp.edge = x0 + ix >= 0 && x1 + ix < w ? 0 : 1;
        b0 = b1;
    }
    return n;
}

// One neighbour's compensated rows and the 3 x 3 sums of squared
// differences to the frame, three rows at a time in a ring.
struct RefRows {
    const XMat *ref[2];  // the neighbour's planes (one or two)
    const XMat *cur[2];  // the frame's
    int32_t planes;
    const DenoiseOwnVector *field;
    int32_t field_cols;
    int32_t block;
    int32_t frac_bits;
    // Compensated rows, a block row at a time: two block rows per plane, block
    // row b in half b % 2.
    uint8_t *comp[2];
    int32_t comp_of[2];  // the block row each half holds (-1: none)
    uint32_t *h[3];
    int32_t row_of[3];
    DenoiseOwnSpan *spans;
};

// Row yy (inside the plane) of the neighbour's compensated plane p, which
// its block row's load left in comp.
uint8_t *CompRow(const RefRows *r, int32_t p, int32_t yy) {
    const int32_t b = yy / r->block;
    return r->comp[p] + static_cast<ptrdiff_t>((b % 2) * r->block + yy % r->block) * r->cur[0]->cols;
}

void RefRowsLoad(const DenoiseKernels *k, RefRows *r, int32_t y) {
    const int32_t rows = r->cur[0]->rows;
    const int32_t cols = r->cur[0]->cols;
    const int32_t yy = Clamp(y, 0, rows - 1);
    const int32_t slot = (y + 3) % 3;
    if (r->row_of[slot] == y) return;
    r->row_of[slot] = y;
    const int32_t b = yy / r->block;
    if (r->comp_of[b % 2] != b) {
        // The block row's rows share its vectors: moved in one pass.
        r->comp_of[b % 2] = b;
        const DenoiseOwnVector *frow = r->field + static_cast<ptrdiff_t>(b) * r->field_cols;
        const int32_t n = SpansOf(frow, r->block, r->frac_bits, cols, r->spans);
        const int32_t y0 = b * r->block;
        const int32_t count = rows - y0 < r->block ? rows - y0 : r->block;
        for (int32_t p = 0; p < r->planes; ++p) {
            const XMat *ref = r->ref[p];
            k->own_compensate_rows(CompRow(r, p, y0), cols, xMatRow(ref, 0), ref->step, ref->rows, ref->cols, y0, count,
                                   r->spans, n, 2 * r->frac_bits);
        }
    }
    for (int32_t p = 0; p < r->planes; ++p)
        k->own_sq3_row(r->h[slot], xMatRow(r->cur[p], yy), CompRow(r, p, yy), cols, p > 0 ? 1 : 0);
}

struct Scratch {
    XMem *mem;
    int32_t carved[256];
    int32_t n;
    void *Take(int32_t bytes) {
        carved[n++] = bytes;
        return xMemCarve(mem, bytes);
    }
    ~Scratch() {
        while (n > 0) xMemGiveBack(mem, carved[--n]);
    }
};

struct Neighbour {
    XMat *const *planes;            // Y, U, V
    const DenoiseOwnVector *field;  // the frame's motion into it, per luma block
};

uint8_t WeightTableEntry(int32_t q) {
    const double x = q / 16.0;
    if (x <= kLumaFull) return kDenoiseOwnFull;
    if (x >= kLumaNone) return 0;
    return static_cast<uint8_t>(kDenoiseOwnFull * (kLumaNone - x) / (kLumaNone - kLumaFull));
}

uint16_t ScaleOf(double expected) {
    // q = 16 * dist / expected, in the kernel's 12 fractional bits.
    const double s = std::floor(16.0 * 4096.0 / expected + 0.5);
    return static_cast<uint16_t>(s > 65535.0 ? 65535.0 : s);
}

// The compensated average of one plane group (luma, or U and V together),
// row by row: each neighbour's compensated rows and the 3 x 3 sums of
// squared differences (U and V summed), the row kernel, the region's part of
// the row into out, the support (total / 4) into support (chroma: the U
// plane's). Luma writes each neighbour's weights of the row into wrow, and
// chroma row i is gated by the weights of luma row 2i at the even columns.
struct PlaneGroup {
    XMat *const *cur;
    XMat *const *out;
    int32_t p0;      // first plane
    int32_t planes;  // 1 (luma) or 2 (chroma)
    int32_t rows;
    int32_t cols;
    int32_t refs;
    XRect region;
    const uint16_t *scale;
    const uint8_t *table;
    XMat *support;
    uint8_t *wrow[kDenoiseOwnMaxRefs];  // luma: the row's weights; chroma: the gates
    uint8_t *orow;
    uint8_t *trow;
    RefRows rr[kDenoiseOwnMaxRefs];
};

void GroupInit(PlaneGroup *g, Scratch *sc, XMat *const cur[3], XMat *const out[3], const Neighbour *nb, int32_t refs,
               bool chroma, const XRect &region, const uint16_t *scale, const uint8_t *table, XMat *support) {
    g->cur = cur;
    g->out = out;
    g->p0 = chroma ? 1 : 0;
    g->planes = chroma ? 2 : 1;
    g->rows = cur[g->p0]->rows;
    g->cols = cur[g->p0]->cols;
    g->refs = refs;
    g->region = region;
    g->scale = scale;
    g->table = table;
    g->support = support;
    const int32_t cols = g->cols;
    for (int32_t r = 0; r < refs; ++r) {
        RefRows &x = g->rr[r];
        x.planes = g->planes;
        for (int32_t p = 0; p < g->planes; ++p) {
            x.ref[p] = nb[r].planes[g->p0 + p];
            x.cur[p] = cur[g->p0 + p];
            x.comp[p] = static_cast<uint8_t *>(sc->Take(2 * (chroma ? B / 2 : B) * cols));
        }
        for (int32_t s = 0; s < 3; ++s) {
            x.h[s] = static_cast<uint32_t *>(sc->Take(cols * 4));
            x.row_of[s] = -2;
        }
        x.field = nb[r].field;
        x.field_cols = (cur[0]->cols + B - 1) / B;
        x.block = chroma ? B / 2 : B;
        x.frac_bits = chroma ? 2 : 1;
        x.spans = static_cast<DenoiseOwnSpan *>(
            sc->Take(((cols + x.block - 1) / x.block) * static_cast<int32_t>(sizeof(DenoiseOwnSpan))));
        x.comp_of[0] = x.comp_of[1] = -1;
        g->wrow[r] = static_cast<uint8_t *>(sc->Take(cols));
    }
    g->orow = static_cast<uint8_t *>(sc->Take(cols));
    g->trow = static_cast<uint8_t *>(sc->Take(cols));
}

void GroupRow(const DenoiseKernels *k, PlaneGroup *g, int32_t y) {
    const int32_t slot = (y + 3) % 3;
    const int32_t cols = g->cols;
    for (int32_t r = 0; r < g->refs; ++r)
        for (int32_t d = -1; d <= 1; ++d) RefRowsLoad(k, &g->rr[r], y + d);
    const bool chroma = g->p0 != 0;
    const bool in_region = y >= g->region.y && y < g->region.y + g->region.height;
    for (int32_t p = 0; p < g->planes; ++p) {
        DenoiseOwnRow row{};
        row.cur = xMatRow(g->cur[g->p0 + p], y);
        row.refs = g->refs;
        for (int32_t r = 0; r < g->refs; ++r) {
            row.ref[r] = CompRow(&g->rr[r], p, y);
            row.dist[r][0] = g->rr[r].h[(y + 2) % 3];
            row.dist[r][1] = g->rr[r].h[slot];
            row.dist[r][2] = g->rr[r].h[(y + 4) % 3];
            row.gate[r] = chroma ? g->wrow[r] : nullptr;
            row.weight[r] = chroma ? nullptr : g->wrow[r];
        }
        row.scale = g->scale;
        row.table = g->table;
        row.out = g->orow;
        row.total = p == 0 ? xMatRow(g->support, y) : g->trow;
        row.n = cols;
        k->own_row(&row);
        if (in_region)
            std::memcpy(xMatRow(g->out[g->p0 + p], y) + g->region.x, g->orow + g->region.x,
                        static_cast<size_t>(g->region.width));
    }
}

// Both groups: chroma row i right after luma row 2i, gated by its weights.
void AveragePlanes(const DenoiseKernels *k, XMat *const cur[3], const Neighbour *nb, int32_t refs,
                   const uint16_t *scale, const uint16_t *cscale, const uint8_t *table, const XRect &roi,
                   XMat *const out[3], XMat *support, XMat *csupport, XMem *dynamic_mem) {
    Scratch sc{dynamic_mem, {}, 0};
    PlaneGroup luma, chroma;
    const XRect croi{roi.x / 2, roi.y / 2, roi.width / 2, roi.height / 2};
    GroupInit(&luma, &sc, cur, out, nb, refs, false, roi, scale, table, support);
    GroupInit(&chroma, &sc, cur, out, nb, refs, true, croi, cscale, table, csupport);
    for (int32_t y = 0; y < luma.rows; ++y) {
        GroupRow(k, &luma, y);
        if ((y & 1) != 0 || y / 2 >= chroma.rows) continue;
        const int32_t ccols = chroma.cols;
        for (int32_t r = 0; r < refs; ++r) {
            uint8_t *__restrict gate = chroma.wrow[r];
            const uint8_t *__restrict weight = luma.wrow[r];
            for (int32_t j = 0; j < ccols; ++j) gate[j] = weight[2 * j];
        }
        GroupRow(k, &chroma, y / 2);
    }
}

int32_t MeanLuma16(const XMat *y, const XRect &roi) {
    if (roi.width <= 0 || roi.height <= 0) return -1;
    uint64_t sum = 0;
    for (int32_t i = roi.y; i < roi.y + roi.height; ++i) {
        const uint8_t *p = xMatRow(y, i);
        for (int32_t j = roi.x; j < roi.x + roi.width; ++j) sum += p[j];
    }
    const uint64_t n = static_cast<uint64_t>(roi.width) * static_cast<uint64_t>(roi.height);
    return static_cast<int32_t>((sum * 16 + n / 2) / n);
}

// Supports are below kDone; a pixel smoothed is marked kDone.
constexpr int32_t kDone = kSupportBounds[4];

// Marks for the spatial pass the pixels of the region whose support lies in
// [lo, hi): 255, and those marked before kDone.
void SupportClass(XMat *support, const XRect &r, int32_t lo, int32_t hi) {
    // In bytes throughout (lo < hi <= kDone < 255), so that the loop runs
    // many pixels a step.
    const uint8_t from = static_cast<uint8_t>(lo), to = static_cast<uint8_t>(hi), done = kDone;
    const int32_t width = r.width;  // (a local: the bytes written cannot alias it)
    for (int32_t i = r.y; i < r.y + r.height; ++i) {
        uint8_t *m = xMatRow(support, i) + r.x;
        for (int32_t j = 0; j < width; ++j) {
            // Without branches, so that the compiler runs it many pixels a step.
            const uint8_t marked = static_cast<uint8_t>(-static_cast<int32_t>(m[j] == 255));
            const uint8_t v = static_cast<uint8_t>((m[j] & ~marked) | (done & marked));
            const uint8_t in = static_cast<uint8_t>(-static_cast<int32_t>(v >= from) & -static_cast<int32_t>(v < to));
            m[j] = static_cast<uint8_t>(v | in);
        }
    }
}

void ClearRegion(XMat *m, const XRect &r) {
    for (int32_t i = r.y; i < r.y + r.height; ++i) std::memset(xMatRow(m, i) + r.x, 0, static_cast<size_t>(r.width));
}

// Below this scale the patch distances (whole levels) cannot tell noise
// from detail: no spatial pass.
constexpr double kSpatialLeast = 0.5;

// The non-local means weights for a noise variance: floor(64 exp(-d / h)),
// h = gain * the level, d the patch distance. False (no table) when h is
// below kSpatialLeast.
bool SpatialTable(double var, double gain, uint8_t table[kNlmGhostFreeDistances]) {
    const double h = std::sqrt(var) * gain;
    if (h < kSpatialLeast) return false;
    for (int32_t d = 0; d < kNlmGhostFreeDistances; ++d)
        table[d] = static_cast<uint8_t>(std::floor(kNlmGhostFreeWeight * xExp(-d / h)));
    return true;
}

// Filters the frame `cur` against its neighbours into the region of the
// host planes `out` (which hold cur's pixels already).
void FilterFrame(const DenoiseParam *param, XMat *const cur[3], const Neighbour *nb, int32_t refs,
                 const DenoiseOwnModel &model, XMat *const out[3]) {
    const DenoiseKernels *k = param->kernels;
    XMem *dyn = param->dynamic_mem;
    const XRect &roi = param->roi;
    const XRect croi{roi.x / 2, roi.y / 2, roi.width / 2, roi.height / 2};
    const int32_t w0 = cur[0]->cols, h0 = cur[0]->rows;
    const int32_t w1 = cur[1]->cols, h1 = cur[1]->rows;
    XMat *support = xMatCarve(dyn, h0, w0);
    XMat *csupport = xMatCarve(dyn, h1, w1);
    if (refs > 0) {
        uint8_t table[kDenoiseOwnSteps];
        for (int32_t q = 0; q < kDenoiseOwnSteps; ++q) table[q] = WeightTableEntry(q);
        uint16_t scale[256], cscale[256];
        const uint16_t cs = ScaleOf(36.0 * model.chroma_var);
        for (int32_t c = 0; c < 256; ++c) {
            scale[c] = ScaleOf(18.0 * model.luma_var[c]);
            cscale[c] = cs;
        }
        AveragePlanes(k, cur, nb, refs, scale, cscale, table, roi, out, support, csupport, dyn);
    } else {
        // Alone: every pixel has the support of the pixel itself.
        ClearRegion(support, roi);
        ClearRegion(csupport, croi);
    }
    // The spatial pass: non-local means at the level left by the neighbours'
    // average, by classes of support from the most supported.
    double mid = 0.0;
    for (int32_t c = 0; c < 256; ++c) mid += model.luma_var[c];
    for (int32_t c = 3; c >= 0; --c) {
        const double g2 = kClassGain[c] * kClassGain[c];
        uint8_t table[kNlmGhostFreeDistances];
        SupportClass(support, roi, kSupportBounds[c], kSupportBounds[c + 1]);
        if (SpatialTable(mid / 256 * g2, kSpatialGain, table)) NlmSmooth_Table(k, &roi, out[0], table, support, dyn);
        SupportClass(csupport, croi, kSupportBounds[c], kSupportBounds[c + 1]);
        if (SpatialTable(model.chroma_var * g2, kChromaSpatialGain, table))
            for (int32_t p = 1; p < 3; ++p) NlmSmooth_Table(k, &croi, out[p], table, csupport, dyn);
    }
    xMatGiveBack(dyn, csupport);
    xMatGiveBack(dyn, support);
}

int32_t SlotOf(const DenoiseOwnState *s, int32_t age) {
    return (s->newest - age + kDenoiseOwnRing * 4) % kDenoiseOwnRing;
}

void Ingest(DenoiseOwnState *s, const DenoiseParam *param, const XRangeLevels &range) {
    const int32_t slot = s->frames == 0 ? 0 : (s->newest + 1) % kDenoiseOwnRing;
    const int32_t prev = s->newest;
    XMat *const *img = param->img_yuv;
    for (int32_t p = 0; p < 3; ++p) CopyPlane(img[p], s->plane[slot][p]);
    Halve(s->plane[slot][0], s->pyramid[slot][0]);
    Halve(s->pyramid[slot][0], s->pyramid[slot][1]);
    XFrameStats stats;
    const XRect whole{0, 0, img[0]->cols, img[0]->rows};
    FrameStatsOf(img[0], whole, &stats);
    const bool cut = s->has_stats == 0 || SceneCut(s->stats, stats);
    if (cut && s->has_stats != 0) ++s->scene;
    s->stats = stats;
    s->has_stats = 1;
    DenoiseOwnFrame &f = s->held[slot];
    f.scene = s->scene;
    f.copy = 0;
    if (!cut && s->frames > 0) {
        f.copy = 1;
        for (int32_t p = 0; p < 3 && f.copy != 0; ++p)
            if (!SamePlane(s->plane[slot][p], s->plane[prev][p])) f.copy = 0;
    }
    DenoiseOwnEstimate(param->kernels, s->plane[slot], range, f.noise);
    f.linked = !cut && s->frames > 0 ? 1 : 0;
    if (f.linked != 0) {
        const int32_t cells = DenoiseOwnFieldCols(img[0]->cols) * DenoiseOwnFieldRows(img[0]->rows);
        if (f.copy != 0) {
            // A repeat moves nowhere.
            std::memset(s->back[slot], 0, static_cast<size_t>(cells) * sizeof(DenoiseOwnVector));
            std::memset(s->fwd[slot], 0, static_cast<size_t>(cells) * sizeof(DenoiseOwnVector));
        } else {
            DenoiseOwnModel own;
            DenoiseOwnModelOf(f.noise, range, 1.0, &own);
            const DenoiseKernels *k = param->kernels;
            DenoiseOwnSearch(k, s->plane[slot][0], s->pyramid[slot], s->plane[prev][0], s->pyramid[prev], own.sigma,
                             s->back[slot], param->dynamic_mem);
            // The way back predicts the way forth: each block's vector reversed, refined.
            const DenoiseOwnVector *back = s->back[slot];
            DenoiseOwnVector *fwd = s->fwd[slot];
            for (int32_t c = 0; c < cells; ++c)
                fwd[c] = DenoiseOwnVector{static_cast<int16_t>(-back[c].x), static_cast<int16_t>(-back[c].y)};
            DenoiseOwnRefine(k, s->plane[prev][0], s->plane[slot][0], own.sigma, fwd);
        }
    }
    s->newest = slot;
    if (s->frames < INT32_MAX) ++s->frames;
}

void Report(const DenoiseParam *param, int32_t delay, int32_t acted, int32_t before, int32_t after) {
    if (param->report == nullptr) return;
    param->report->delay = delay;
    param->report->acted = acted;
    param->report->mean_before = before;
    param->report->mean_after = after;
}

void ModelFromWindow(const DenoiseOwnState *s, const double *extra[], int32_t n_extra, const XRangeLevels &range,
                     double scale, DenoiseOwnModel *m) {
    double sum[kDenoiseOwnNoiseFields];
    for (int32_t f = 0; f < kDenoiseOwnNoiseFields; ++f) {
        sum[f] = s->window.Mean(f) * s->window.count;
        for (int32_t e = 0; e < n_extra; ++e) sum[f] += extra[e][f];
    }
    DenoiseOwnModelOf(sum, range, scale, m);
}
}  // namespace

double DenoiseOwnScale(int32_t strength) { return strength / 2.0; }

int64_t DenoiseOwnFixedBytes(const int32_t width[3], const int32_t height[3]) {
    int64_t bytes = xHandleCarveSize<DenoiseOwnState>(kDenoiseOwnRecordBytes);
    // The frames held beyond the handle's two.
    for (int32_t i = 0; i < 3; ++i)
        bytes += (kDenoiseOwnRing - 2) * (PlaneBytes(width, height, i) + kXMatCarveOverhead);
    const int64_t w1 = width[0] / 2, h1 = height[0] / 2;
    bytes += kDenoiseOwnRing * (w1 * h1 + (w1 / 2) * (h1 / 2) + 2 * kXMatCarveOverhead);
    bytes += 2 * kDenoiseOwnRing * (FieldBytes(width[0], height[0]) + kXCarveOverhead);
    return bytes;
}

DenoiseOwnState *DenoiseOwnCreate(XMem *fix_buf, const int32_t width[3], const int32_t height[3], XMat *const cur[3],
                                  XMat *const prior[3]) {
    static_assert(sizeof(void *) != 4 || sizeof(DenoiseOwnState) <= kDenoiseOwnRecordBytes,
                  "the memory formula counts kDenoiseOwnRecordBytes for the own mode's record");
    DenoiseOwnState *s = xCarveHandle<DenoiseOwnState>(fix_buf, kDenoiseOwnRecordBytes);
    for (int32_t slot = 0; slot < kDenoiseOwnRing; ++slot)
        for (int32_t i = 0; i < 3; ++i)
            s->plane[slot][i] = slot == 0 ? cur[i] : slot == 1 ? prior[i] : xMatCarve(fix_buf, height[i], width[i]);
    const int32_t w1 = width[0] / 2, h1 = height[0] / 2;
    for (int32_t slot = 0; slot < kDenoiseOwnRing; ++slot) {
        s->pyramid[slot][0] = xMatCarve(fix_buf, h1, w1);
        s->pyramid[slot][1] = xMatCarve(fix_buf, h1 / 2, w1 / 2);
    }
    const int32_t fbytes = FieldBytes(width[0], height[0]);
    for (int32_t slot = 0; slot < kDenoiseOwnRing; ++slot) {
        s->back[slot] = static_cast<DenoiseOwnVector *>(xMemCarve(fix_buf, fbytes));
        s->fwd[slot] = static_cast<DenoiseOwnVector *>(xMemCarve(fix_buf, fbytes));
    }
    DenoiseOwnRestart(s);
    return s;
}

void DenoiseOwnRestart(DenoiseOwnState *s) {
    s->frames = 0;
    s->newest = 0;
    s->scene = 0;
    s->has_stats = 0;
    s->window.Restart();
    s->window_scene = -1;
}

uint32_t DenoiseOwnProcess(DenoiseOwnState *s, const DenoiseParam *param) {
    const XRangeLevels range = xRangeLevels(param->own.full_range);
    const double scale = DenoiseOwnScale(param->lamda);
    XMat *const *img = param->img_yuv;
    if (param->video_mode == 0) {
        // A single picture: filtered alone, nothing kept.
        DenoiseOwnRestart(s);
        const int32_t before = MeanLuma16(img[0], param->roi);
        double est[kDenoiseOwnNoiseFields];
        DenoiseOwnEstimate(param->kernels, img, range, est);
        DenoiseOwnModel model;
        DenoiseOwnModelOf(est, range, scale, &model);
        FilterFrame(param, img, nullptr, 0, model, img);
        Report(param, 0, 1, before, MeanLuma16(img[0], param->roi));
        return XERROR_NONE;
    }
    Ingest(s, param, range);
    if (s->frames <= kDenoiseOwnDelay) {
        // No frame is old enough yet: the planes keep the frame just taken in.
        Report(param, kDenoiseOwnDelay, 0, -1, -1);
        return XERROR_NONE;
    }
    const int32_t t = SlotOf(s, kDenoiseOwnDelay);
    const DenoiseOwnFrame &target = s->held[t];
    if (target.scene != s->window_scene) {
        s->window.Restart();
        s->window_scene = target.scene;
    }
    s->window.Push(target.noise);
    // The neighbours: the frames of the target's scene within the delay on
    // either side that are held, without the repeats of the frame nearer to
    // the target (a repeat counts as the frame it repeats).
    Neighbour nb[kDenoiseOwnMaxRefs];
    int32_t nb_offset[kDenoiseOwnMaxRefs];
    const double *extra[kDenoiseOwnDelay];
    int32_t refs = 0, n_extra = 0;
    const int32_t held = s->frames < kDenoiseOwnRing ? s->frames : kDenoiseOwnRing;
    for (int32_t o = -kDenoiseOwnBefore; o <= kDenoiseOwnDelay; ++o) {
        const int32_t age = kDenoiseOwnDelay - o;
        if (o == 0 || age >= held) continue;
        const int32_t slot = SlotOf(s, age);
        const int32_t later = o < 0 ? SlotOf(s, age - 1) : slot;  // the later of the pair that may repeat
        if (s->held[slot].scene != target.scene || s->held[later].copy != 0) continue;
        nb[refs].planes = s->plane[slot];
        nb_offset[refs] = o;
        ++refs;
        if (o > 0) extra[n_extra++] = s->held[slot].noise;
    }
    DenoiseOwnModel model;
    ModelFromWindow(s, extra, n_extra, range, scale, &model);
    // The motion of the target into each frame of its scene within reach (the
    // frames of one scene follow each other, linked): the next ones' as
    // searched when they came in, the farther ones chained outward from them
    // and refined.
    XMem *dyn = param->dynamic_mem;
    const DenoiseKernels *k = param->kernels;
    const int32_t w0 = img[0]->cols, h0 = img[0]->rows;
    const int32_t fbytes = FieldBytes(w0, h0);
    const DenoiseOwnVector *motion[kDenoiseOwnRing] = {};  // by offset + kDenoiseOwnBefore
    int32_t fields = 0;
    const auto reach = [&](int32_t o, int32_t step) {
        const int32_t age = kDenoiseOwnDelay - o;
        if (age < 0 || age >= held) return false;
        // The later of frame o and the one beside it nearer the target holds their link.
        const int32_t later = step > 0 ? SlotOf(s, age) : SlotOf(s, age - 1);
        if (s->held[later].linked == 0) return false;
        const DenoiseOwnVector *link = step > 0 ? s->fwd[later] : s->back[later];
        if (o == step) {
            // The next frame's motion is the link itself.
            motion[o + kDenoiseOwnBefore] = link;
            return true;
        }
        DenoiseOwnVector *m = static_cast<DenoiseOwnVector *>(xMemCarve(dyn, fbytes));
        ++fields;
        DenoiseOwnChain(motion[o - step + kDenoiseOwnBefore], link, w0, h0, m);
        DenoiseOwnRefine(k, s->plane[t][0], s->plane[SlotOf(s, age)][0], model.sigma, m);
        motion[o + kDenoiseOwnBefore] = m;
        return true;
    };
    for (int32_t o = -1; o >= -kDenoiseOwnBefore && reach(o, -1); --o) {
    }
    for (int32_t o = 1; o <= kDenoiseOwnDelay && reach(o, 1); ++o) {
    }
    for (int32_t r = 0; r < refs; ++r) nb[r].field = motion[nb_offset[r] + kDenoiseOwnBefore];
    const int32_t before = MeanLuma16(s->plane[t][0], param->roi);
    for (int32_t p = 0; p < 3; ++p) CopyPlane(s->plane[t][p], img[p]);
    FilterFrame(param, s->plane[t], nb, refs, model, img);
    for (int32_t f = 0; f < fields; ++f) xMemGiveBack(dyn, fbytes);
    Report(param, kDenoiseOwnDelay, 1, before, MeanLuma16(img[0], param->roi));
    return XERROR_NONE;
}
