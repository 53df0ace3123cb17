// The own mode's motion search: block matching of 8 x 8 blocks on luma,
// coarse to fine over a pyramid of half and quarter size, then half-pixel
// refinement.
#include <climits>
#include <cstdlib>

#include "denoise/denoise_own.h"

namespace {
constexpr int32_t B = kDenoiseOwnBlock;
// Search range of the coarsest level, in its pixels (4 full-size pixels each).
constexpr int32_t kCoarseRange = 4;
// Steps of the refinement at the finer levels.
constexpr int32_t kSteps = 3;
// A match is kept as found, without a further step, where its mean absolute
// difference is at most this many noise levels: in the search, and for a
// chained prediction (which a search around it would otherwise refine).
constexpr double kAccept = 1.5;
constexpr double kChainAccept = 1.0;
// A half-pixel position must beat the whole pixel by this many noise levels
// (summed over the block) a half-pixel step: the noise alone makes one of
// the five positions look better by a few levels, and a half-pixel move
// blurs where nothing moved.
constexpr double kHalfCost = 6.0;

struct LevelVector {
    int32_t x;
    int32_t y;
};

struct Level {
    const XMat *cur;
    const XMat *ref;
    int32_t nbx;  // whole blocks across and down
    int32_t nby;
    int32_t lambda;      // cost of one pixel of distance from the predictor
    uint32_t accept;     // a match costing at most this is kept as it is (the noise a true match leaves)
    uint32_t half_cost;  // the cost of a half-pixel step
};

// A true match leaves the difference of two noisy pixels: a mean absolute
// difference of about 1.13 sigma (2 sigma / sqrt(pi)); the levels of the
// pyramid average it down by 2 a level, half-pixel positions the one frame's.
uint32_t AcceptOf(double sigma, int32_t level, double accept = kAccept) {
    return static_cast<uint32_t>(B * B * accept * sigma / (1 << level));
}
uint32_t HalfCostOf(double sigma) { return static_cast<uint32_t>(kHalfCost * sigma); }

bool Inside(const Level &l, int32_t bx, int32_t by, LevelVector v) {
    const int32_t x = bx * B + v.x;
    const int32_t y = by * B + v.y;
    return x >= 0 && y >= 0 && x + B <= l.ref->cols && y + B <= l.ref->rows;
}

uint32_t Sad(const DenoiseKernels *k, const Level &l, int32_t bx, int32_t by, LevelVector v) {
    const uint8_t *a = xMatRow(l.cur, by * B) + bx * B;
    const uint8_t *b = xMatRow(l.ref, by * B + v.y) + bx * B + v.x;
    return k->sad8x8(a, l.cur->step, b, l.ref->step);
}

uint32_t Cost(const Level &l, uint32_t sad, LevelVector v, LevelVector pred) {
    return sad + static_cast<uint32_t>(l.lambda * (std::abs(v.x - pred.x) + std::abs(v.y - pred.y)));
}

// Vectors whose cost is known, so that none is measured twice. (Measuring
// one again changes nothing: it cannot beat the best so far.)
struct Seen {
    LevelVector v[5];
    int32_t n;
    bool Add(LevelVector x) {
        for (int32_t i = 0; i < n; ++i)
            if (v[i].x == x.x && v[i].y == x.y) return false;
        v[n++] = x;
        return true;
    }
};

// The best of a block's candidates so far.
struct Best {
    LevelVector v;
    uint32_t cost;
};

// Measures the candidates (all inside) in order, four a kernel call, each
// replacing the best where it costs less.
void Measure(const DenoiseKernels *k, const Level &l, int32_t bx, int32_t by, const LevelVector *cand, int32_t n,
             LevelVector pred, Best *best) {
    const uint8_t *a = xMatRow(l.cur, by * B) + bx * B;
    const uint8_t *base = xMatRow(l.ref, by * B) + bx * B;
    const auto take = [&](LevelVector v, uint32_t sad) {
        const uint32_t c = Cost(l, sad, v, pred);
        if (c < best->cost) *best = Best{v, c};
    };
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const LevelVector *q = cand + i;
        const uint8_t *b[4];
        for (int32_t j = 0; j < 4; ++j) b[j] = base + q[j].y * l.ref->step + q[j].x;
        uint32_t sad[4];
        k->sad8x8_x4(a, l.cur->step, b, l.ref->step, sad);
        for (int32_t j = 0; j < 4; ++j) take(q[j], sad[j]);
    }
    if (n - i >= 2) {
        // Two or three left: one call more, the last repeated (a repeat
        // cannot beat itself).
        const uint8_t *b[4];
        LevelVector q[4];
        for (int32_t j = 0; j < 4; ++j) {
            q[j] = cand[i + j < n ? i + j : n - 1];
            b[j] = base + q[j].y * l.ref->step + q[j].x;
        }
        uint32_t sad[4];
        k->sad8x8_x4(a, l.cur->step, b, l.ref->step, sad);
        for (int32_t j = 0; j < 4; ++j) take(q[j], sad[j]);
        return;
    }
    for (; i < n; ++i)
        take(cand[i], k->sad8x8(a, l.cur->step, base + cand[i].y * l.ref->step + cand[i].x, l.ref->step));
}

// Best of the candidates, then steps of one pixel while they pay.
LevelVector Refine(const DenoiseKernels *k, const Level &l, int32_t bx, int32_t by, const LevelVector *cand, int32_t n,
                   LevelVector pred) {
    // Zero first, then the candidates not measured yet, four a kernel call.
    Best best{LevelVector{0, 0}, UINT32_MAX};
    Seen seen{{best.v}, 1};
    LevelVector fresh[5] = {best.v};
    int32_t m = 1;
    for (int32_t i = 0; i < n; ++i)
        if (Inside(l, bx, by, cand[i]) && seen.Add(cand[i])) fresh[m++] = cand[i];
    Measure(k, l, bx, by, fresh, m, pred, &best);
    if (best.cost <= l.accept) return best.v;
    // Steps of one pixel along the axes while they pay (at most kSteps),
    // each without the centre it came from.
    static const LevelVector kDiamond[4] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    LevelVector from = best.v;
    for (int32_t iter = 0; iter < kSteps; ++iter) {
        const LevelVector centre = best.v;
        m = 0;
        for (const LevelVector &d : kDiamond) {
            const LevelVector v{centre.x + d.x, centre.y + d.y};
            if (Inside(l, bx, by, v) && (iter == 0 || v.x != from.x || v.y != from.y)) fresh[m++] = v;
        }
        from = centre;
        Measure(k, l, bx, by, fresh, m, pred, &best);
        if (best.v.x == centre.x && best.v.y == centre.y) break;
    }
    return best.v;
}

// The coarsest level: every vector within kCoarseRange of zero and the
// vectors of the blocks left of and above (which carry larger motion on).
void SearchCoarsest(const DenoiseKernels *k, const Level &l, LevelVector *field) {
    constexpr int32_t kSide = 2 * kCoarseRange + 1;
    for (int32_t by = 0; by < l.nby; ++by)
        for (int32_t bx = 0; bx < l.nbx; ++bx) {
            const LevelVector zero{0, 0};
            Best best{zero, Sad(k, l, bx, by, zero)};
            LevelVector cand[kSide * kSide + 1];
            int32_t n = 0;
            for (int32_t vy = -kCoarseRange; vy <= kCoarseRange; ++vy)
                for (int32_t vx = -kCoarseRange; vx <= kCoarseRange; ++vx)
                    if ((vx != 0 || vy != 0) && Inside(l, bx, by, LevelVector{vx, vy})) cand[n++] = LevelVector{vx, vy};
            // (The neighbours' vectors within the range are measured already.)
            const auto beyond = [](LevelVector v) {
                return std::abs(v.x) > kCoarseRange || std::abs(v.y) > kCoarseRange;
            };
            const auto add = [&](LevelVector v) {
                if (beyond(v) && Inside(l, bx, by, v)) cand[n++] = v;
            };
            if (bx > 0) add(field[by * l.nbx + bx - 1]);
            if (by > 0) add(field[(by - 1) * l.nbx + bx]);
            Measure(k, l, bx, by, cand, n, zero, &best);
            field[by * l.nbx + bx] = best.v;
        }
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Level l from the level above it (its vectors doubled): the block's parent
// and the parents beside it on the block's side are the candidates.
void SearchFromParent(const DenoiseKernels *k, const Level &l, const Level &up, const LevelVector *parent,
                      LevelVector *field) {
    for (int32_t by = 0; by < l.nby; ++by)
        for (int32_t bx = 0; bx < l.nbx; ++bx) {
            LevelVector cand[4];
            int32_t n = 0;
            LevelVector pred{0, 0};
            if (up.nbx > 0 && up.nby > 0) {
                const int32_t px = Clamp(bx / 2, 0, up.nbx - 1);
                const int32_t py = Clamp(by / 2, 0, up.nby - 1);
                const int32_t sx = Clamp(px + ((bx & 1) != 0 ? 1 : -1), 0, up.nbx - 1);
                const int32_t sy = Clamp(py + ((by & 1) != 0 ? 1 : -1), 0, up.nby - 1);
                const LevelVector p = parent[py * up.nbx + px];
                pred = LevelVector{2 * p.x, 2 * p.y};
                cand[n++] = pred;
                const LevelVector a = parent[py * up.nbx + sx];
                cand[n++] = LevelVector{2 * a.x, 2 * a.y};
                const LevelVector b = parent[sy * up.nbx + px];
                cand[n++] = LevelVector{2 * b.x, 2 * b.y};
            }
            if (bx > 0) cand[n++] = field[by * l.nbx + bx - 1];
            field[by * l.nbx + bx] = Refine(k, l, bx, by, cand, n, pred);
        }
}

bool HalfInside(const Level &l, int32_t x2, int32_t y2) {
    return x2 >= 0 && y2 >= 0 && (x2 >> 1) + B + (x2 & 1) <= l.ref->cols && (y2 >> 1) + B + (y2 & 1) <= l.ref->rows;
}

// SAD of the block at a against ref at (x2, y2) in half pixels.
uint32_t HalfSad(const DenoiseKernels *k, const Level &l, const uint8_t *a, int32_t x2, int32_t y2) {
    return k->own_half_sad(a, l.cur->step, xMatRow(l.ref, y2 >> 1) + (x2 >> 1), l.ref->step, x2 & 1, y2 & 1);
}

DenoiseOwnVector HalfPel(const DenoiseKernels *k, const Level &l, int32_t bx, int32_t by, LevelVector v) {
    const uint8_t *a = xMatRow(l.cur, by * B) + bx * B;
    const uint8_t *b = xMatRow(l.ref, by * B + v.y) + bx * B + v.x;
    const uint32_t sad0 = k->sad8x8(a, l.cur->step, b, l.ref->step);
    uint32_t best_cost = sad0;
    DenoiseOwnVector best{static_cast<int16_t>(2 * v.x), static_cast<int16_t>(2 * v.y)};
    const uint32_t penalty = l.half_cost;
    // The four half-pixel steps along the axes, then the diagonal between
    // the better horizontal and the better vertical one.
    uint32_t axis[4];
    static const int32_t kStep[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    const int32_t x = bx * B + v.x, y = by * B + v.y;
    // With a pixel around the block inside, the four in one call.
    const bool around = x >= 1 && y >= 1 && x + B < l.ref->cols && y + B < l.ref->rows;
    if (around) k->own_half_sad_axes(a, l.cur->step, b, l.ref->step, axis);
    for (int32_t i = 0; i < 4; ++i) {
        const int32_t x2 = 2 * x + kStep[i][0];
        const int32_t y2 = 2 * y + kStep[i][1];
        if (around) {
            axis[i] += penalty;
        } else {
            axis[i] = UINT32_MAX;
            if (!HalfInside(l, x2, y2)) continue;
            axis[i] = HalfSad(k, l, a, x2, y2) + penalty;
        }
        if (axis[i] < best_cost) {
            best_cost = axis[i];
            best = DenoiseOwnVector{static_cast<int16_t>(2 * v.x + kStep[i][0]),
                                    static_cast<int16_t>(2 * v.y + kStep[i][1])};
        }
    }
    const int32_t dx = axis[0] <= axis[1] ? -1 : 1;
    const int32_t dy = axis[2] <= axis[3] ? -1 : 1;
    const int32_t x2 = 2 * x + dx;
    const int32_t y2 = 2 * y + dy;
    if (HalfInside(l, x2, y2)) {
        const uint32_t c = HalfSad(k, l, a, x2, y2) + 2 * penalty;
        if (c < best_cost)
            best = DenoiseOwnVector{static_cast<int16_t>(2 * v.x + dx), static_cast<int16_t>(2 * v.y + dy)};
    }
    return best;
}
}  // namespace

namespace {
// Lambda of the finest level: the noise level in whole levels, at least 1.
int32_t LambdaOf(double sigma) {
    const int32_t l = static_cast<int32_t>(sigma + 0.5);
    return l > 1 ? l : 1;
}

// Every block of the field from the whole blocks' vectors: whole(bx, by,
// current) gives a whole block's; the partial ones at the right and bottom
// edges take the vector of the whole block beside them (none: zero).
template <typename Whole>
void FillField(const Level &l, int32_t w0, int32_t h0, DenoiseOwnVector *field, Whole whole) {
    const int32_t fx = DenoiseOwnFieldCols(w0);
    const int32_t fy = DenoiseOwnFieldRows(h0);
    for (int32_t by = 0; by < fy; ++by)
        for (int32_t bx = 0; bx < fx; ++bx) {
            DenoiseOwnVector v{0, 0};
            if (l.nbx > 0 && l.nby > 0) {
                const int32_t sx = bx < l.nbx ? bx : l.nbx - 1;
                const int32_t sy = by < l.nby ? by : l.nby - 1;
                if (sx == bx && sy == by)
                    v = whole(bx, by, field[by * fx + bx]);
                else
                    v = field[sy * fx + sx];
            }
            field[by * fx + bx] = v;
        }
}
}  // namespace

void DenoiseOwnSearch(const DenoiseKernels *k, const XMat *cur, XMat *const cur_pyr[2], const XMat *ref,
                      XMat *const ref_pyr[2], double sigma, DenoiseOwnVector *field, XMem *dynamic_mem) {
    const int32_t lambda0 = LambdaOf(sigma);
    Level level[3];
    const XMat *curs[3] = {cur, cur_pyr[0], cur_pyr[1]};
    const XMat *refs[3] = {ref, ref_pyr[0], ref_pyr[1]};
    for (int32_t i = 0; i < 3; ++i) {
        level[i] = Level{curs[i],
                         refs[i],
                         curs[i]->cols / B,
                         curs[i]->rows / B,
                         lambda0 >> i > 0 ? lambda0 >> i : 1,
                         AcceptOf(sigma, i),
                         HalfCostOf(sigma)};
    }
    int32_t count[3];
    for (int32_t i = 0; i < 3; ++i) count[i] = level[i].nbx * level[i].nby;
    const int32_t bytes1 = count[1] * static_cast<int32_t>(sizeof(LevelVector));
    const int32_t bytes2 = count[2] * static_cast<int32_t>(sizeof(LevelVector));
    const int32_t bytes0 = count[0] * static_cast<int32_t>(sizeof(LevelVector));
    LevelVector *f2 = static_cast<LevelVector *>(xMemCarve(dynamic_mem, bytes2));
    LevelVector *f1 = static_cast<LevelVector *>(xMemCarve(dynamic_mem, bytes1));
    LevelVector *f0 = static_cast<LevelVector *>(xMemCarve(dynamic_mem, bytes0));
    SearchCoarsest(k, level[2], f2);
    SearchFromParent(k, level[1], level[2], f2, f1);
    SearchFromParent(k, level[0], level[1], f1, f0);
    const Level &l0 = level[0];
    FillField(l0, cur->cols, cur->rows, field,
              [&](int32_t bx, int32_t by, DenoiseOwnVector) { return HalfPel(k, l0, bx, by, f0[by * l0.nbx + bx]); });
    xMemGiveBack(dynamic_mem, bytes0);
    xMemGiveBack(dynamic_mem, bytes1);
    xMemGiveBack(dynamic_mem, bytes2);
}

void DenoiseOwnChain(const DenoiseOwnVector *a, const DenoiseOwnVector *p, int32_t w0, int32_t h0,
                     DenoiseOwnVector *out) {
    const int32_t fx = DenoiseOwnFieldCols(w0);
    const int32_t fy = DenoiseOwnFieldRows(h0);
    for (int32_t by = 0; by < fy; ++by)
        for (int32_t bx = 0; bx < fx; ++bx) {
            const DenoiseOwnVector v = a[by * fx + bx];
            // The block's centre in half pixels, moved, then its block.
            const int32_t cx = (2 * bx * B + B + v.x) >> 4;
            const int32_t cy = (2 * by * B + B + v.y) >> 4;
            const DenoiseOwnVector w = p[Clamp(cy, 0, fy - 1) * fx + Clamp(cx, 0, fx - 1)];
            out[by * fx + bx] = DenoiseOwnVector{static_cast<int16_t>(Clamp(v.x + w.x, -2 * w0, 2 * w0)),
                                                 static_cast<int16_t>(Clamp(v.y + w.y, -2 * h0, 2 * h0))};
        }
}

void DenoiseOwnRefine(const DenoiseKernels *k, const XMat *cur, const XMat *ref, double sigma,
                      DenoiseOwnVector *field) {
    const Level l{cur, ref, cur->cols / B, cur->rows / B, LambdaOf(sigma), AcceptOf(sigma, 0), HalfCostOf(sigma)};
    const uint32_t keep = AcceptOf(sigma, 0, kChainAccept);
    const int32_t fx = DenoiseOwnFieldCols(cur->cols);
    FillField(l, cur->cols, cur->rows, field, [&](int32_t bx, int32_t by, DenoiseOwnVector v) {
        const uint8_t *a = xMatRow(l.cur, by * B) + bx * B;
        const int32_t x2 = 2 * bx * B + v.x, y2 = 2 * by * B + v.y;
        if (HalfInside(l, x2, y2) && HalfSad(k, l, a, x2, y2) <= keep) return v;
        // Searched around the prediction (and the block left of it).
        LevelVector cand[2];
        int32_t n = 0;
        const LevelVector pred{v.x >> 1, v.y >> 1};
        cand[n++] = pred;
        if (bx > 0) {
            const DenoiseOwnVector left = field[by * fx + bx - 1];
            cand[n++] = LevelVector{left.x >> 1, left.y >> 1};
        }
        return HalfPel(k, l, bx, by, Refine(k, l, bx, by, cand, n, pred));
    });
}
