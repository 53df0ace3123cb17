// The denoise frame procedure with its history, and the temporal path's
// stages: noise estimate, motion mask and temporal filter.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "denoise/denoise_kernels.h"
#include "denoise/denoise_maincall.h"
#include "denoise/denoise_own.h"

namespace {
constexpr const char *kXFile = "denoise/denoise_maincall.cpp";

// Prior-frame weight of the temporal filter by lamda 1..5.
constexpr float kTemporalWeight[5] = {0.6f, 0.7f, 0.8f, 0.9f, 1.0f};

// Copies src (rows x cols) into dst, which is at least that large.
void CopyPlane(const XMat *src, XMat *dst) {
    if (src->rows <= 0 || src->cols <= 0) return;
    if (src->step == src->cols && dst->step == src->cols) {
        std::memcpy(dst->data.ptr, src->data.ptr, static_cast<size_t>(src->rows) * src->cols);
        return;
    }
    for (int32_t i = 0; i < src->rows; ++i)
        std::memcpy(xMatRow(dst, i), xMatRow(src, i), static_cast<size_t>(src->cols));
}

void CopyPlanes(XMat *const src[3], XMat *const dst[3]) {
    for (int k = 0; k < 3; ++k) CopyPlane(src[k], dst[k]);
}

// cur becomes prior: the history matrices trade places instead of copying
// (they have the same sizes), and cur is overwritten next.
void ShiftHistory(DenoiseHandle *handle, int k) { std::swap(handle->cur[k], handle->prior[k]); }

// The pixels of out outside the region's interior get cur's values, so that
// out is defined everywhere before it becomes the output and the prior frame.
void FillOutsideInterior(XMat *out, const XMat *cur, const XRect *roi) {
    const int32_t i0 = roi->y + 1;
    const int32_t i1 = roi->y + roi->height - 1;  // interior rows [i0, i1)
    const int32_t j0 = roi->x + 1;
    const int32_t j1 = roi->x + roi->width - 1;  // interior columns [j0, j1)
    const size_t cols = static_cast<size_t>(out->cols);
    if (i1 <= i0 || j1 <= j0) {
        CopyPlane(cur, out);
        return;
    }
    for (int32_t i = 0; i < out->rows; ++i) {
        if (i < i0 || i >= i1) {
            std::memcpy(xMatRow(out, i), xMatRow(cur, i), cols);
            continue;
        }
        std::memcpy(xMatRow(out, i), xMatRow(cur, i), static_cast<size_t>(j0));
        std::memcpy(xMatRow(out, i) + j1, xMatRow(cur, i) + j1, cols - static_cast<size_t>(j1));
    }
}

// Low 32 bits of the address of row i of m, formed as an integer: row i may
// lie past the matrix.
unsigned int RowAddress(const XMat *m, int32_t i) {
    const uintptr_t row = reinterpret_cast<uintptr_t>(m->data.ptr) +
                          static_cast<uintptr_t>(static_cast<int64_t>(i) * m->step);
    return static_cast<unsigned int>(row & 0xFFFFFFFFu);
}

void SpatialPath(DenoiseHandle *handle, DenoiseParam *param) {
    const XRect &roi = param->roi;
    XMat region{};
    xSubMat(param->img_yuv[0], roi.x, roi.y, roi.width, roi.height, &region);
    BilateralSmooth_Fixed(param->kernels, &region, param->dynamic_mem);
    for (int k = 1; k < 3; ++k) {
        xSubMat(param->img_yuv[k], roi.x / 2, roi.y / 2, roi.width / 2, roi.height / 2, &region);
        BilateralSmooth_Fixed(param->kernels, &region, param->dynamic_mem);
    }
    handle->frame_count = 0;
    handle->noise = -1;
}

void TemporalPath(DenoiseHandle *handle, DenoiseParam *param) {
    xCountFrame(&handle->frame_count);
    XMat *const *img = param->img_yuv;
    if (handle->frame_count == 1) {
        CopyPlanes(img, handle->prior);
        handle->noise = -1;
        return;
    }
    if (handle->frame_count == 2) {
        CopyPlanes(img, handle->cur);
        handle->noise = -1;
        return;
    }
    X_PROGRESS(" estimate noise");
    // The ghost-free mode reads the noise off the frame's flattest tiles,
    // which texture does not raise, per pixel (without the size multiplier):
    // block-sum differences, pixel differences and patch distances do not
    // grow with the frame, and a level that did would blend moving blocks
    // with the prior and smooth moving texture away.
    XMem *dynamic_mem = param->dynamic_mem;
    const bool ghost_free = param->option == kDenoiseGhostFree;
    const DenoiseNoiseLevels levels = ghost_free ? EstimateNoiseLevels(param->kernels, handle->cur[0], dynamic_mem)
                                                 : DenoiseNoiseLevels{EstimateNoise(param->kernels, handle->cur[0]), 0};
    const int32_t noise = levels.noise;
    handle->noise = noise;
    if (!DenoiseOutputsPrevious(handle->frame_count, noise)) {
        for (int k = 0; k < 3; ++k) ShiftHistory(handle, k);
        CopyPlanes(img, handle->cur);
        return;
    }
    const int32_t level = ghost_free ? levels.flat : noise;
    XMat *patchtable = xMatCarve(dynamic_mem, handle->config.height[0], handle->config.width[0]);
    X_PROGRESS(" MoveDetect_Fixed");
    if (ghost_free)
        MoveDetect_GhostFree(param->kernels, patchtable, handle->prior[0], handle->cur[0], img[0], level, dynamic_mem);
    else
        MoveDetect_Fixed(param->kernels, patchtable, handle->cur[0], img[0], noise, dynamic_mem);
    FillOutsideInterior(handle->out, handle->cur[0], &param->roi);
    X_PROGRESS(" TemporalDenoise");
    DenoiseLimits limits{0, 255};  // the classic mode: no next-frame mean, every static pixel blended
    if (ghost_free) limits = GhostFreeLimits(level);
    TemporalDenoise(param->kernels, patchtable, handle->prior[0], &param->roi, handle->cur[0], img[0], handle->out,
                    DenoiseTemporalWeight(param->lamda), limits);
    X_PROGRESS(" NlmSmooth_Fixed");
    if (handle->config.nlm_enable != 0) {
        if (ghost_free)
            NlmSmooth_GhostFree(param->kernels, &param->roi, handle->out, level, patchtable, dynamic_mem);
        else
            NlmSmooth_Fixed(param->kernels, &param->roi, handle->out, level, patchtable);
    }
    // out becomes prior[0] (the matrices trade places), the incoming frame
    // becomes cur, and the output is the filtered luma with the chroma of the
    // frame that was cur.
    std::swap(handle->out, handle->prior[0]);
    CopyPlane(img[0], handle->cur[0]);
    CopyPlane(handle->prior[0], img[0]);
    for (int k = 1; k < 3; ++k) {
        ShiftHistory(handle, k);
        CopyPlane(img[k], handle->cur[k]);
        CopyPlane(handle->prior[k], img[k]);
    }
    xMatGiveBack(dynamic_mem, patchtable);
}
}  // namespace

float DenoiseTemporalWeight(int32_t lamda) { return kTemporalWeight[lamda - 1]; }

uint32_t DenoiseProcess(DenoiseHandle *handle, DenoiseParam *param) {
    // The own mode and the documented paths keep separate histories: a call
    // of the one restarts the other's.
    if (param->own.on != 0) {
        handle->frame_count = 0;
        handle->noise = -1;
        return DenoiseOwnProcess(handle->own, param);
    }
    if (handle->own->frames != 0) DenoiseOwnRestart(handle->own);
    if (param->video_mode == 0)
        SpatialPath(handle, param);
    else
        TemporalPath(handle, param);
    return XERROR_NONE;
}

// ---------------------------------------------------------------------------
// Noise estimate.

int32_t DenoiseNoiseMultiplier(int32_t rows, int32_t cols) {
    if (cols >= 400 || rows >= 300) return rows / 288 + cols / 352 + 1;
    return 1;
}

namespace {
// The noise level of a sum of squared Laplacians over the pixels of a
// rows x cols matrix with a full neighbourhood. Every partial sum is an
// integer far below 2^53, so the double sum of the squares is this integer
// exactly.
int32_t NoiseLevelOfSum(uint64_t sum, int32_t rows, int32_t cols) {
    const double s = static_cast<double>(sum);
    const double n = 36.0 * static_cast<double>(static_cast<int64_t>(rows - 2) * (cols - 2));
    const int32_t sigma = static_cast<int32_t>(std::sqrt(s / n));
    return sigma * DenoiseNoiseMultiplier(rows, cols);
}
}  // namespace

int32_t EstimateNoise(const DenoiseKernels *k, const XMat *img) {
    const int32_t rows = img->rows;
    const int32_t cols = img->cols;
    if (rows < 3 || cols < 3) return 0;
    uint64_t sum = 0;
    for (int32_t i = 1; i <= rows - 2; ++i)
        sum += k->noise_row(xMatRow(img, i - 1), xMatRow(img, i), xMatRow(img, i + 1), cols);
    return NoiseLevelOfSum(sum, rows, cols);
}

DenoiseNoiseLevels EstimateNoiseLevels(const DenoiseKernels *k, const XMat *img, XMem *dynamic_mem) {
    const int32_t rows = img->rows;
    const int32_t cols = img->cols;
    // Whole tiles of kDenoiseFlatTile x kDenoiseFlatTile pixels with a full
    // neighbourhood, from row and column 1 on.
    const int32_t tr = rows >= 3 ? (rows - 2) / kDenoiseFlatTile : 0;
    const int32_t tc = cols >= 3 ? (cols - 2) / kDenoiseFlatTile : 0;
    const int32_t multiplier = DenoiseNoiseMultiplier(rows, cols);
    if (tr <= 0 || tc <= 0) {
        const int32_t noise = EstimateNoise(k, img);
        return DenoiseNoiseLevels{noise, noise / multiplier};
    }
    const int32_t n = tr * tc;
    const int32_t bytes = n * static_cast<int32_t>(sizeof(uint64_t));
    uint64_t *tiles = static_cast<uint64_t *>(xMemCarve(dynamic_mem, bytes));
    std::fill(tiles, tiles + n, uint64_t{0});
    // The whole matrix's sum, as EstimateNoise takes it: the tiles, the
    // columns right of them and the rows below them.
    uint64_t sum = 0;
    const int32_t right = tc * kDenoiseFlatTile;
    for (int32_t i = 1; i <= rows - 2; ++i) {
        const uint8_t *r0 = xMatRow(img, i - 1);
        const uint8_t *r1 = xMatRow(img, i);
        const uint8_t *r2 = xMatRow(img, i + 1);
        if (i > tr * kDenoiseFlatTile) {
            sum += k->noise_row(r0, r1, r2, cols);
            continue;
        }
        uint64_t *band = tiles + static_cast<ptrdiff_t>((i - 1) / kDenoiseFlatTile) * tc;
        for (int32_t t = 0; t < tc; ++t) {
            // Columns at + 1 .. at + kDenoiseFlatTile.
            const int32_t at = t * kDenoiseFlatTile;
            const uint64_t v = k->noise_row(r0 + at, r1 + at, r2 + at, kDenoiseFlatTile + 2);
            band[t] += v;
            sum += v;
        }
        sum += k->noise_row(r0 + right, r1 + right, r2 + right, cols - right);  // columns right + 1 .. cols - 2
    }
    const int32_t pick = static_cast<int32_t>((static_cast<int64_t>(n - 1) * kDenoiseFlatPercent) / 100);
    std::nth_element(tiles, tiles + pick, tiles + n);
    const double s = static_cast<double>(tiles[pick]);
    xMemGiveBack(dynamic_mem, bytes);
    const int32_t sigma = static_cast<int32_t>(std::sqrt(s / (36.0 * kDenoiseFlatTile * kDenoiseFlatTile)));
    const int32_t noise = NoiseLevelOfSum(sum, rows, cols);
    const int32_t whole = noise / multiplier;  // the whole matrix's, per pixel
    return DenoiseNoiseLevels{noise, sigma < whole ? sigma : whole};
}

// ---------------------------------------------------------------------------
// Motion mask.

int32_t DenoiseMotionThreshold(int32_t noise) {
    if (noise == 0) return 1200000;
    // Noise levels come from EstimateNoise (at most a few ten thousands);
    // larger values would mark nothing as moving anyway.
    const int64_t t = static_cast<int64_t>(noise) * 15000;
    return t > INT32_MAX ? INT32_MAX : static_cast<int32_t>(t);
}

namespace {
// Squared differences of two arrays of block sums (at most 4080^2 each;
// nine of them stay far below 2^31).
void SquaredDifferences(int32_t *diff, const int32_t *a, const int32_t *b, int32_t n) {
    for (int32_t i = 0; i < n; ++i) diff[i] = (a[i] - b[i]) * (a[i] - b[i]);
}

// Bytes of mask[0, n) that are 255 become kDenoiseMaskNext (moving
// against the prior frame only); the rest keep their values.
// (Written without branches, so that the compiler vectorizes them.)
void MarkPriorOnly(uint8_t *mask, size_t n) {
    for (size_t x = 0; x < n; ++x) mask[x] = mask[x] == 255 ? kDenoiseMaskNext : mask[x];
}

// The blocks of a mask row (4 bytes each, n of them) that are kDenoiseMaskNext.
int32_t CountPriorOnly(const uint8_t *mask, int32_t n) {
    int32_t count = 0;
    for (int32_t b = 0; b < n; ++b) count += mask[4 * b] == kDenoiseMaskNext;
    return count;
}

// Bytes of mask[0, n) other than 255 become kDenoiseMaskNext.
void MarkAllButMoving(uint8_t *mask, size_t n) {
    for (size_t x = 0; x < n; ++x) mask[x] = mask[x] == 255 ? uint8_t{255} : kDenoiseMaskNext;
}

// The motion mask from the block sums of cur against next and, when prior
// is not null, against prior as well: a block that differs from next is
// moving (255), one that differs from prior only is kDenoiseMaskNext.
// Returns true when prior is given and more than half of the inner blocks
// that do not move against next differ from prior (a cut; in a pan the
// blocks that differ from prior move against next as well): every byte of
// the mask that is not 255 is then kDenoiseMaskNext.
bool DetectMotion(const DenoiseKernels *k, XMat *patchtable, const XMat *prior, const XMat *cur, const XMat *next,
                  int32_t noise, XMem *dynamic_mem) {
    const int32_t nb_r = next->rows / 4;
    const int32_t nb_c = next->cols / 4;
    const int32_t nb = nb_r * nb_c;
    const int32_t bytes = nb * static_cast<int32_t>(sizeof(int32_t));
    const int32_t arrays = prior != nullptr ? 5 : 3;
    int32_t *sum_next = static_cast<int32_t *>(xMemCarve(dynamic_mem, bytes));
    int32_t *sum_cur = static_cast<int32_t *>(xMemCarve(dynamic_mem, bytes));
    int32_t *diff = static_cast<int32_t *>(xMemCarve(dynamic_mem, bytes));
    int32_t *sum_prior = prior != nullptr ? static_cast<int32_t *>(xMemCarve(dynamic_mem, bytes)) : nullptr;
    int32_t *diff_prior = prior != nullptr ? static_cast<int32_t *>(xMemCarve(dynamic_mem, bytes)) : nullptr;
    for (int32_t bi = 0; bi < nb_r; ++bi) {
        k->block_sums(sum_next + bi * nb_c, xMatRow(next, 4 * bi), next->step, nb_c);
        k->block_sums(sum_cur + bi * nb_c, xMatRow(cur, 4 * bi), cur->step, nb_c);
        if (prior != nullptr) k->block_sums(sum_prior + bi * nb_c, xMatRow(prior, 4 * bi), prior->step, nb_c);
    }
    SquaredDifferences(diff, sum_cur, sum_next, nb);
    if (prior != nullptr) SquaredDifferences(diff_prior, sum_cur, sum_prior, nb);

    const int32_t threshold = DenoiseMotionThreshold(noise);
    const size_t cols = static_cast<size_t>(patchtable->cols);
    // Inner blocks: rows and columns [4, 4 * (nb - 1)) of the mask; the rest
    // of the mask is static.
    const int32_t inner_r = nb_r >= 3 ? nb_r - 2 : 0;
    const int32_t inner_c = nb_c >= 3 ? nb_c - 2 : 0;
    const int32_t y_end = inner_r > 0 ? 4 * (nb_r - 1) : 0;
    const size_t x_end = inner_c > 0 ? static_cast<size_t>(4 * (nb_c - 1)) : 0;
    for (int32_t y = 0; y < patchtable->rows; ++y) {
        uint8_t *row = xMatRow(patchtable, y);
        if (inner_r == 0 || inner_c == 0 || y < 4 || y >= y_end) {
            std::memset(row, 0, cols);
            continue;
        }
        std::memset(row, 0, 4);
        std::memset(row + x_end, 0, cols - x_end);
    }
    // The first mask row of each band of blocks is written block by block,
    // the other three are copies of it.
    int64_t prior_only = 0;  // blocks that differ from prior and not from next
    int64_t still = 0;       // blocks that do not differ from next
    for (int32_t bi = 1; bi <= inner_r; ++bi) {
        const int32_t up = (bi - 1) * nb_c;
        uint8_t *first = xMatRow(patchtable, 4 * bi);
        std::memset(first + 4, 0, static_cast<size_t>(4 * inner_c));
        int32_t moved = 0;
        if (prior != nullptr) {
            moved = k->block_motion(first, diff_prior + up, diff_prior + up + nb_c, diff_prior + up + 2 * nb_c, nb_c,
                                    threshold);
            if (moved > 0) MarkPriorOnly(first + 4, static_cast<size_t>(4 * inner_c));
        }
        const int32_t moving = k->block_motion(first, diff + up, diff + up + nb_c, diff + up + 2 * nb_c, nb_c,
                                               threshold);
        if (moved > 0) prior_only += CountPriorOnly(first + 4, inner_c);
        still += inner_c - moving;
        for (int32_t r = 1; r < 4; ++r)
            std::memcpy(xMatRow(patchtable, 4 * bi + r) + 4, first + 4, static_cast<size_t>(4 * inner_c));
    }
    const bool cut = prior != nullptr && 2 * prior_only > still;
    if (cut)
        for (int32_t y = 0; y < patchtable->rows; ++y) MarkAllButMoving(xMatRow(patchtable, y), cols);
    for (int32_t a = 0; a < arrays; ++a) xMemGiveBack(dynamic_mem, bytes);
    return cut;
}
}  // namespace

void MoveDetect_Fixed(const DenoiseKernels *k, XMat *patchtable, const XMat *cur, const XMat *next, int32_t noise,
                      XMem *dynamic_mem) {
    DetectMotion(k, patchtable, nullptr, cur, next, noise, dynamic_mem);
}

bool MoveDetect_GhostFree(const DenoiseKernels *k, XMat *patchtable, const XMat *prior, const XMat *cur,
                          const XMat *next, int32_t sigma, XMem *dynamic_mem) {
    return DetectMotion(k, patchtable, prior, cur, next, kDenoiseMotionSigmas * sigma, dynamic_mem);
}

// ---------------------------------------------------------------------------
// Temporal filter.

DenoiseLimits GhostFreeLimits(int32_t sigma) {
    const auto limit = [](int32_t v) { return static_cast<uint8_t>(v > 255 ? 255 : v); };
    return DenoiseLimits{limit(kDenoiseNextSigmas * sigma), limit(kDenoisePriorSigmas * sigma)};
}

void TemporalDenoise(const DenoiseKernels *k, const XMat *patchtable, const XMat *prior, const XRect *roi,
                     const XMat *cur, const XMat *next, XMat *out, float w, DenoiseLimits limits) {
    const float beta = 1.0f - w;
    xMessage(4, "beta = %f", static_cast<double>(beta));
    xMessage(4, "x = %d y = %d wd = %d ht = %d", roi->x, roi->y, roi->width, roi->height);
    xMessage(4, "wd = %d ht = %d", prior->cols, prior->rows);
    xMessage(4, "ptr_prior address %x", RowAddress(prior, roi->y + 1));
    xMessage(4, "ptr_cur address %x", RowAddress(cur, roi->y + 1));
    xMessage(4, "ptr_next address %x", RowAddress(next, roi->y + 1));
    xMessage(4, "ptr_patchtable address %x", RowAddress(patchtable, roi->y + 1));
    xMessage(4, "ptr_out address %x", RowAddress(out, roi->y + 1));
    DenoiseTemporalRow row{};
    row.cur_step = cur->step;
    row.next_step = next->step;
    row.x0 = roi->x + 1;
    row.x1 = roi->x + roi->width - 1;
    row.w = w;
    row.beta = beta;
    row.next_limit = limits.next;
    row.prior_limit = limits.prior;
    if (row.x1 > row.x0) {
        for (int32_t i = roi->y + 1; i <= roi->y + roi->height - 2; ++i) {
            row.prior = xMatRow(prior, i);
            row.cur = xMatRow(cur, i);
            row.next = xMatRow(next, i);
            row.mask = xMatRow(patchtable, i);
            row.out = xMatRow(out, i);
            k->temporal_row(&row);
        }
    }
    X_DETAIL("after TemporalDenoise");
}
