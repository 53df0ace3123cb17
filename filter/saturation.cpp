// Luma-dependent chroma saturation: sample by sample as defined, and the
// scalar form, which gives the same bytes from a table.
#include "filter/filter.h"
#include "filter/filter_kernels.h"

namespace {

// Distance of the luma from the nearer extreme: l below 128, 256 - l above.
inline int32_t LumaDistance(int32_t l) { return l < 128 ? l : 256 - l; }

// The gain at luma distance t, in double precision, rounded to single.
inline float SaturationGain(int32_t t, float g, float fe, float d) {
    return static_cast<float>(static_cast<double>(g) *
                              (static_cast<double>(fe) + static_cast<double>(d) * t * 0.0078125));
}

// One chroma sample scaled about 128, rounded to single precision, clamped
// to 0..255 and truncated (NaN gives 0, as the truncating conversion does).
inline uint8_t Saturate(int32_t c, float k) {
    const float s = static_cast<float>(static_cast<double>(c - 128) * static_cast<double>(k) + 128.0);
    if (s > 255.0f) return 255;
    if (s >= 0.0f) return static_cast<uint8_t>(static_cast<int32_t>(s));
    return 0;
}

// Rows and columns of the chroma region; negative counts are empty.
inline bool RegionEmpty(const XMat *u) { return u->rows <= 0 || u->cols <= 0; }

// Regions of fewer samples than this are done one sample at a time: building
// the table costs about as much as this many samples.
constexpr int64_t kTableMinSamples = 8192;
constexpr int32_t kDistances = kFilterSaturationDistances;

}  // namespace

void FilterSaturationSpanScalar(uint8_t *urow, uint8_t *vrow, const uint8_t *yrow, int32_t j_begin, int32_t j_end,
                                float g, float fe, float d) {
    for (int32_t j = j_begin; j < j_end; ++j) {
        const float k = SaturationGain(LumaDistance(yrow[2 * j]), g, fe, d);
        urow[j] = Saturate(urow[j], k);
        vrow[j] = Saturate(vrow[j], k);
    }
}

void FilterSaturationGains(float g, float fm, float fe, float gains[kFilterSaturationDistances]) {
    const float d = fm - fe;
    for (int32_t t = 0; t < kFilterSaturationDistances; ++t) gains[t] = SaturationGain(t, g, fe, d);
}

bool FilterSaturationGainsFitFma(const float gains[kFilterSaturationDistances]) {
    for (int32_t t = 0; t < kFilterSaturationDistances; ++t) {
        const float k = gains[t];
        const float a = k < 0.0f ? -k : k;
        // Zero, NaN (every comparison false) and infinity are fine; so is
        // anything of magnitude 2^-21 or more.
        if (a != 0.0f && a < 0x1p-21f) return false;
    }
    return true;
}

namespace {

// Sample by sample, as the saturation is defined (regions too small to pay
// for the table).
void SaturateSamples(const XMat *u, const XMat *y, const XMat *v, float g, float fm, float fe) {
    const float d = fm - fe;
    for (int32_t i = 0; i < u->rows; ++i) {
        uint8_t *urow = xMatRow(u, i);
        uint8_t *vrow = xMatRow(v, i);
        const uint8_t *yrow = xMatRow(y, 2 * i);
        FilterSaturationSpanScalar(urow, vrow, yrow, 0, u->cols, g, fe, d);
    }
}

}  // namespace

uint32_t FilterSaturationScalar(const XMat *u, const XMat *y, const XMat *v, float g, float fm, float fe) {
    if (RegionEmpty(u)) return XERROR_NONE;
    if (static_cast<int64_t>(u->rows) * u->cols < kTableMinSamples) {
        SaturateSamples(u, y, v, g, fm, fe);
        return XERROR_NONE;
    }
    const float d = fm - fe;
    // result[t][c] for every luma distance t and chroma value c.
    uint8_t result[kDistances][256];
    for (int32_t t = 0; t < kDistances; ++t) {
        const float k = SaturationGain(t, g, fe, d);
        for (int32_t c = 0; c < 256; ++c) result[t][c] = Saturate(c, k);
    }
    uint8_t distance[256];
    for (int32_t l = 0; l < 256; ++l) distance[l] = static_cast<uint8_t>(LumaDistance(l));

    // The headers' fields in locals: the byte stores below may alias them.
    const int32_t rows = u->rows;
    const int32_t cols = u->cols;
    const ptrdiff_t u_step = u->step;
    const ptrdiff_t v_step = v->step;
    const ptrdiff_t y_step = y->step;
    uint8_t *const u_base = u->data.ptr;
    uint8_t *const v_base = v->data.ptr;
    const uint8_t *const y_base = y->data.ptr;
    // Per block of a row: the table rows of the block's luma samples first,
    // then U, then V, so that each loop is a plain stream of lookups.
    constexpr int32_t kBlock = 256;
    const uint8_t *table_row[kBlock];
    for (int32_t i = 0; i < rows; ++i) {
        uint8_t *urow = u_base + i * u_step;
        uint8_t *vrow = v_base + i * v_step;
        const uint8_t *yrow = y_base + 2 * i * y_step;
        for (int32_t j0 = 0; j0 < cols; j0 += kBlock) {
            const int32_t n = cols - j0 < kBlock ? cols - j0 : kBlock;
            for (int32_t j = 0; j < n; ++j) table_row[j] = result[distance[yrow[2 * (j0 + j)]]];
            for (int32_t j = 0; j < n; ++j) urow[j0 + j] = table_row[j][urow[j0 + j]];
            for (int32_t j = 0; j < n; ++j) vrow[j0 + j] = table_row[j][vrow[j0 + j]];
        }
    }
    return XERROR_NONE;
}
