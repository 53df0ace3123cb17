// Shared image kernels: the self-guided filter over integral images with its
// window-count map, the 1/16-step detail blend, the luma-dependent chroma
// saturation and the level lookup.
//
// Every kernel has a scalar form and vector forms that give the same bytes;
// each entry point below runs the form of the record `k` it is given
// (FilterInitKernels, filter_kernels.h). The entry points accept any
// alignment, any width and any height: planes outside the grouping the vector
// code likes (width not a multiple of 8, odd height, blend rectangles whose
// width is not a multiple of 16) are still filtered exactly, never by reading
// or writing outside the buffers described here.
//
// Precondition lines. guide_filter_fixed tests the documented preconditions
// (sizes and alignments) of its three passes, BoxFilter, BoxFilterSquared and
// GuidedCombine in this order, and ScaledBlend its own; each prints
// "<condition> failed at filter:<line>.\n" on standard output for each one
// that fails, then carries on; these lines never reach the log callback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/filter_kernels.h"
#include "xcore/xcore.h"

// ---------------------------------------------------------------------------
// Guided filter.
//
// W, H: plane width and height in pixels; the plane's row step is W (both
// modules pass the luma stride as W). r: window radius; the window of a pixel
// is the (2r + 1) x (2r + 1) square around it, clipped to the plane.
// p: integral-image pad, the smallest multiple of 4 above r (FilterPad).
//
// Buffers (element type, element count):
//   input    uint8   W*H    plane to filter, read only
//   output   uint8   W*H    filtered plane
//   coef     int32   W*H    window-count map, filled by BoxCountMap(r, W, H)
//   itg      int32   >= FilterItgMinElements(W, H, r); modules reserve
//                           FilterItgElements(W, H, r). Zeroed once by its
//                           owner before the first call with this W, H, r and
//                           used for nothing else (the top and left pads are
//                           never written and must stay 0). Integral values
//                           wrap modulo 2^32.
//   mean_i   uint8   W*H    box mean of the plane
//   mean_ii  uint16  W*H    box mean of the squared plane
//   scratch  bytes   FilterScratchBytes(W, H), any alignment: guide_filter_fixed
//                           places mean_i at its first 16-byte boundary and
//                           mean_ii right after W*H bytes. The vector forms
//                           make each output row as soon as its window rows
//                           are in and use the mean_ii area for rings of
//                           integral rows and for the row's window counts
//                           instead; the scratch content after the call is
//                           unspecified.
// Alignments the fast path likes (only printed when missing, never required):
// itg, coef, mean_i, mean_ii, output 16 bytes; input 8 bytes.
//
// W <= 0, H <= 0 or r < 0 leave every buffer untouched (after the printed
// checks of the pass).

// FilterPad, FilterItgElements, FilterScratchBytes and the regularisation
// kFilterEps: filter_kernels.h.

// Fills coef (W*H int32) with the number of pixels of each pixel's clipped
// window: (min(i,r) + min(H-1-i,r) + 1) * (min(k,r) + min(W-1-k,r) + 1) for
// row i, column k. Depends only on r, W, H: build once, reuse.
void BoxCountMap(int32_t r, int32_t *coef, int32_t width, int32_t height);

// The passes of the filter, each an entry of the record (filter_kernels.h):
//   IntegralImage (integral): integral image of input into itg (layout
//     above, pad p): data rows p..p+H-1, right pad repeating each row's last
//     value, bottom pad rows p+H..2p+H-1 copying data row p+H-1 from column
//     p on.
//   IntegralImageSquared (integral_squared): the same with every pixel
//     squared (0..65025).
//   BoxMean, BoxMeanSquared (box_mean, box_mean_squared): box means read
//     from an integral image built with the same p (p > r):
//     mean = trunc(float(S) / float(coef)) with S the wrapping window sum
//     read as signed; BoxMean stores it saturated to 0..255, BoxMeanSquared
//     its low 16 bits. Outputs are W*H contiguous values.
//   BoxFilter: IntegralImage + BoxMean (p = FilterPad(r)) into mean_i;
//   BoxFilterSquared: IntegralImageSquared + BoxMeanSquared into mean_ii,
//     overwriting itg.
//   GuidedCombine (combine): for each of the W*H pixels v = int16(q - m*m),
//     output = clamp(trunc(float(I*v + m*e) / float(v + e)), 0, 255) with
//     e = low 16 bits of trunc(eps * 65536.0) (kFilterEpsUnits, 655).

// The self-guided filter of input into output: the checks of BoxFilter,
// BoxFilterSquared and GuidedCombine, then the record's guide entry, which
// gives the bytes of BoxFilter and BoxFilterSquared (both into scratch) and
// GuidedCombine with kFilterEps in this order. coef must come from
// BoxCountMap(r, W, H) (the one-sweep vector forms make the same counts
// themselves and do not read it); itg as described above. output must not overlap
// input, scratch, coef or itg.
void guide_filter_fixed(const FilterKernels *k, void *scratch, const uint8_t *input, uint8_t *output,
                        const int32_t *coef, int32_t *itg, int32_t width, int32_t height, int32_t r);

// ---------------------------------------------------------------------------
// Detail blend.
//
// Over the rectangle rows y0..y1-1, columns x0..x1-1 of three planes sharing
// the row step `step` (pixel (y, x) at y*step + x):
//   output = clamp(floor((w*input + (16-w)*gray_filterd) / 16), 0, 255)
// with w = trunc(16.0 * scale), the sum taken as a signed 16-bit value.
// output may be the same buffer as input (not partly overlapping it).
// `rows` (the plane height) only enters the printed check on step*rows.
// Any rectangle width is filtered exactly; an empty rectangle (x1 <= x0 or
// y1 <= y0) writes nothing. The caller keeps the rectangle inside the planes.
void ScaledBlend(const FilterKernels *k, uint8_t *output, const uint8_t *input, const uint8_t *gray_filterd,
                 float scale, int32_t step, int32_t rows, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// ---------------------------------------------------------------------------
// Chroma saturation.
//
// u: region of N rows, M columns; y: luma region of at least 2N rows, 2M
// columns whose top-left lies over u's; v: region of at least N rows, M
// columns (all headers from xSubMat, 8-bit one channel). For each chroma
// sample (i, j), with l the luma at (2i, 2j) and t = l < 128 ? l : 256 - l:
//   k = float(g * (fe + (fm - fe) * t * 0.0078125))   (double, then float)
//   c' = float((c - 128) * k + 128), clamped to 0..255, truncated
// for U then V, in place. g overall gain, fm gain at mid-grey luma, fe gain
// at black and white. Always returns XERROR_NONE; N or M of 0 changes nothing.
uint32_t SaturationEnhacne(const FilterKernels *k, const XMat *u, const XMat *y, const XMat *v, float g, float fm,
                           float fe);

// ---------------------------------------------------------------------------
// Level lookup.
//
// dst[r][c] = table[src[r][c]] over the rows and columns of the region src
// (8-bit one channel), dst row r at dst + r * dst_step. dst may be src's own
// pixels (in place, dst_step = src's step) but not partly overlap them. The
// HDR curves, the dehaze stretch and the low-light estimate are such tables.
void RegionLookup(const FilterKernels *k, const XMat *src, uint8_t *dst, ptrdiff_t dst_step, const uint8_t table[256]);

// hist[v] = number of pixels of value v in the region (8-bit one channel;
// rows walked with the region's step). The stretches of dehaze and HDR and
// the low-light bright level all start from it.
void RegionHistogram(const XMat *region, uint32_t hist[256]);
