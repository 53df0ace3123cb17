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

// Row y of ref moved by the field row: blocks of `block` pixels, vectors in
// 1 / 2^frac_bits pixels, bilinear between the four nearest pixels, read
// positions held inside the plane. Blocks side by side with one vector are
// moved as one span.
void CompensateRow(const DenoiseKernels *k, uint8_t *dst, const XMat *ref, int32_t y, const DenoiseOwnVector *field,
                   int32_t block, int32_t frac_bits) {
    const int32_t s = 1 << frac_bits;
    const int32_t mask = s - 1;
    const int32_t half = 1 << (2 * frac_bits - 1);
    const int32_t w = ref->cols;
    const int32_t h = ref->rows;
    const int32_t blocks = (w + block - 1) / block;
    for (int32_t b0 = 0; b0 < blocks;) {
        const DenoiseOwnVector v = field[b0];
        int32_t b1 = b0 + 1;
        while (b1 < blocks && field[b1].x == v.x && field[b1].y == v.y) ++b1;
        const int32_t x0 = b0 * block;
        const int32_t x1 = b1 * block < w ? b1 * block : w;
        const int32_t fx = v.x & mask, fy = v.y & mask;
        const int32_t ix = v.x >> frac_bits, iy = v.y >> frac_bits;
        const int32_t y0 = Clamp(y + iy, 0, h - 1), y1 = Clamp(y + iy + 1, 0, h - 1);
        const uint8_t *r0 = xMatRow(ref, y0);
        const uint8_t *r1 = xMatRow(ref, y1);
        const int32_t w00 = (s - fx) * (s - fy), w01 = fx * (s - fy), w10 = (s - fx) * fy, w11 = fx * fy;
        int32_t x = x0;
        // Inside the plane (column x + ix + 1 read): no position to hold.
        const int32_t in0 = -ix > x0 ? -ix : x0;
        const int32_t in1 = w - 1 - ix < x1 ? w - 1 - ix : x1;
        const auto held = [&](int32_t from, int32_t to) {
            for (int32_t j = from; j < to; ++j) {
                const int32_t a = Clamp(j + ix, 0, w - 1), b = Clamp(j + ix + 1, 0, w - 1);
                dst[j] = static_cast<uint8_t>((w00 * r0[a] + w01 * r0[b] + w10 * r1[a] + w11 * r1[b] + half) >>
                                              (2 * frac_bits));
            }
        };
        if (in0 < in1) {
            held(x, in0);
            const uint8_t weights[4] = {static_cast<uint8_t>(w00), static_cast<uint8_t>(w01), static_cast<uint8_t>(w10),
                                        static_cast<uint8_t>(w11)};
            k->own_bilinear_row(dst + in0, r0 + in0 + ix, r1 + in0 + ix, weights, 2 * frac_bits, in1 - in0);
            x = in1;
        }
        held(x, x1);
        b0 = b1;
    }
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
    uint8_t *comp[2][3];
    uint32_t *h[3];
    int32_t row_of[3];
};

void RefRowsLoad(const DenoiseKernels *k, RefRows *r, int32_t y) {
    const int32_t rows = r->cur[0]->rows;
    const int32_t cols = r->cur[0]->cols;
    const int32_t yy = Clamp(y, 0, rows - 1);
    const int32_t slot = (y + 3) % 3;
    if (r->row_of[slot] == y) return;
    r->row_of[slot] = y;
    const DenoiseOwnVector *frow = r->field + static_cast<ptrdiff_t>(yy / r->block) * r->field_cols;
    for (int32_t p = 0; p < r->planes; ++p) {
        CompensateRow(k, r->comp[p][slot], r->ref[p], yy, frow, r->block, r->frac_bits);
        k->own_sq3_row(r->h[slot], xMatRow(r->cur[p], yy), r->comp[p][slot], cols, p > 0 ? 1 : 0);
    }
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
    XMat *const *planes;      // Y, U, V
    DenoiseOwnVector *field;  // its motion, per luma block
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
            for (int32_t s = 0; s < 3; ++s) x.comp[p][s] = static_cast<uint8_t *>(sc->Take(cols));
        }
        for (int32_t s = 0; s < 3; ++s) {
            x.h[s] = static_cast<uint32_t *>(sc->Take(cols * 4));
            x.row_of[s] = -2;
        }
        x.field = nb[r].field;
        x.field_cols = (cur[0]->cols + B - 1) / B;
        x.block = chroma ? B / 2 : B;
        x.frac_bits = chroma ? 2 : 1;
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
            row.ref[r] = g->rr[r].comp[p][slot];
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
        for (int32_t r = 0; r < refs; ++r)
            for (int32_t j = 0; j < chroma.cols; ++j) chroma.wrow[r][j] = luma.wrow[r][2 * j];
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
    for (int32_t i = r.y; i < r.y + r.height; ++i) {
        uint8_t *m = xMatRow(support, i) + r.x;
        for (int32_t j = 0; j < r.width; ++j) {
            const uint8_t v = m[j] == 255 ? done : m[j];
            m[j] = static_cast<uint8_t>(v >= from && v < to ? 255 : v);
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
void FilterFrame(const DenoiseParam *param, XMat *const cur[3], XMat *const cur_pyr[2], const Neighbour *nb,
                 XMat *const *nb_pyr[], int32_t refs, const DenoiseOwnModel &model, XMat *const out[3]) {
    const DenoiseKernels *k = param->kernels;
    XMem *dyn = param->dynamic_mem;
    const XRect &roi = param->roi;
    const XRect croi{roi.x / 2, roi.y / 2, roi.width / 2, roi.height / 2};
    const int32_t w0 = cur[0]->cols, h0 = cur[0]->rows;
    const int32_t w1 = cur[1]->cols, h1 = cur[1]->rows;
    XMat *support = xMatCarve(dyn, h0, w0);
    XMat *csupport = xMatCarve(dyn, h1, w1);
    if (refs > 0) {
        for (int32_t r = 0; r < refs; ++r)
            DenoiseOwnSearch(k, cur[0], cur_pyr, nb[r].planes[0], nb_pyr[r], model.sigma, nb[r].field, dyn);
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
        FilterFrame(param, img, nullptr, nullptr, nullptr, 0, model, img);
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
    XMat *const *nb_pyr[kDenoiseOwnMaxRefs];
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
        nb_pyr[refs] = s->pyramid[slot];
        ++refs;
        if (o > 0) extra[n_extra++] = s->held[slot].noise;
    }
    DenoiseOwnModel model;
    ModelFromWindow(s, extra, n_extra, range, scale, &model);
    const int32_t before = MeanLuma16(s->plane[t][0], param->roi);
    for (int32_t p = 0; p < 3; ++p) CopyPlane(s->plane[t][p], img[p]);
    XMem *dyn = param->dynamic_mem;
    const int32_t fcells = ((img[0]->cols + B - 1) / B) * ((img[0]->rows + B - 1) / B);
    const int32_t fbytes = fcells * static_cast<int32_t>(sizeof(DenoiseOwnVector));
    for (int32_t r = 0; r < refs; ++r) nb[r].field = static_cast<DenoiseOwnVector *>(xMemCarve(dyn, fbytes));
    FilterFrame(param, s->plane[t], s->pyramid[t], nb, nb_pyr, refs, model, img);
    for (int32_t r = 0; r < refs; ++r) xMemGiveBack(dyn, fbytes);
    Report(param, kDenoiseOwnDelay, 1, before, MeanLuma16(img[0], param->roi));
    return XERROR_NONE;
}
