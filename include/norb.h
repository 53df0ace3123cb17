/*
 * norb: in-place enhancement of 8-bit planar YUV 4:2:0 video frames.
 *
 * A host opens one instance per frame geometry with NORB_Init, hands it frames
 * with NORB_Process (naming one of five functions per frame) and closes it with
 * NORB_Release. Every function changes the host's planes in place, inside the
 * region of interest, and nothing outside it.
 *
 * Every function returns one of the XERROR_ codes below. When a frame is
 * refused, the failed condition is written to the log file: "C:\norb.log" on
 * Windows, "norb.log" in the current directory elsewhere, or the path named by
 * a non-empty NORB_LOG_FILE environment variable. NORB_Init empties that file.
 * The default "norb.log" outside Windows is used only when it is a regular
 * file or does not exist yet: never through a symbolic link, nor a FIFO,
 * directory or device of that name (the log is then lost; the calls work as
 * before). A path named in NORB_LOG_FILE is the host's choice and is opened
 * as it stands, links followed.
 *
 * Instances and threads. An instance serves one thread at a time; several
 * instances may run on several threads at once (they share only the log
 * file). A call that finds its instance inside another call (NORB_Process,
 * NORB_Release, or NORB_Init on that live handle) returns XERROR_HANDLE at
 * once with the log line "hd is not inside another call" and changes
 * nothing: it neither waits nor locks. The host serialises the calls on one
 * instance itself, or calls again later.
 *
 * Handles. Every handle is looked up in the process's set of live instances
 * before anything of it is read: a handle that was released (a copy kept
 * after NORB_Release), was never opened or points at other memory is refused
 * with XERROR_HANDLE and "hd is a live instance", without being read or
 * freed, and NORB_Init takes such a *hd_ptr for no instance (no release, no
 * re-initialisation warning). At most 1024 instances are live at once; one
 * more NORB_Init returns XERROR_HANDLE with "live instances < 1024". What
 * cannot be caught: once the heap has given a released instance's address to
 * a newer live instance, a stale copy of the old handle is that newer
 * instance, and calls through it reach it. Keep one handle variable per
 * instance and let NORB_Release null it.
 *
 * Host planes: plane i occupies stride[i] * height[i] bytes; the library never
 * reads or writes outside that. The luma plane should start on a 16-byte
 * boundary: dehaze refuses anything else, the other functions take any
 * address. Dehaze and low light run their guided filter over all stride[0]
 * columns of the luma plane, so the row padding between width[0] and
 * stride[0] influences the rightmost visible columns: keep it deterministic
 * (no padding, or the last column repeated).
 *
 * Temporal denoise (video_mode nonzero) hands frames back one call late while
 * it filters. After a successful call the planes hold the previous input
 * frame (its filtered luma with its own chroma) exactly when the call was at
 * least the third temporal call since NORB_Init or since the last spatial
 * call (video_mode 0), and the noise level measured on the frame held from
 * the call before was above 3; otherwise they hold the frame just submitted
 * (unchanged on the temporal path). So the first two temporal calls hand back
 * their own frames; when the noise level drops to 3 or below one frame is
 * dropped, and when it rises above 3 again one frame is handed back twice,
 * first unchanged, then filtered. A host that needs one output per input
 * resubmits the last frame once at the end of the stream to flush the one
 * held back.
 *
 * Temporal denoise has two modes, chosen per call by option. The classic
 * mode (option 0, or any value other than 1) decides motion by comparing the
 * frame being filtered with the next frame only, in 4 x 4 blocks, and blends
 * the blocks it finds static with the previous filtered frame, so that where
 * something moved away, and for several frames after a scene cut, the
 * previous picture shows through. The ghost-free mode (option 1) also
 * compares the frame with the previous filtered frame, in the same blocks
 * and with the classic rule of threshold at twice its noise level (below),
 * and never takes the previous frame where a block differs from it: a block
 * that differs from the next frame is moving (smoothed on its own), a block
 * that differs from the previous frame only is averaged with the next frame,
 * pixel by pixel where the two lie within four noise levels of each other
 * (elsewhere it keeps its own pixels), and a frame more than half of whose
 * blocks that do not move against the next frame differ from the previous
 * one (a cut; in a pan the blocks that differ from the previous frame move
 * against the next one too) treats all its other blocks so, without the
 * previous frame at all. In still blocks a pixel takes the previous frame
 * only within five noise levels of it, and is treated as in a block that
 * differs from the previous frame otherwise.
 * The noise level of its threshold, its limits and its smoothing is read off
 * the frame's flattest parts (the tenth percentile of 32 x 32 tiles), so
 * that texture does not raise it, and is the pixels' own, without the
 * classic level's multiplier for large frames, so that a moving area of a
 * large frame is neither blended with the previous frame nor smoothed more
 * than the same area of a small one. Moving pixels are smoothed by non-local
 * means from the unsmoothed frame (5 x 5 window, 3 x 3 patches, weights
 * falling with the patch distance at half the noise level). Both modes hand
 * frames back by the same rule (above); the spatial path ignores option.
 *
 * Denoise's own mode (option with NORB_MODE_OWN). On a stream (video_mode
 * nonzero) each frame is matched to the 6 frames before it and the 2 after
 * it: 8 x 8 block motion on luma. Each frame is searched against the frame
 * before it once, as it comes in (coarse to fine over a pyramid of half and
 * quarter size, then half a pixel where it beats the whole pixel by more
 * than the noise could), and that motion reversed and refined is the way
 * forth; the motion to the farther neighbours is chained from these and
 * refined where the chained match leaves more than noise. Each pixel is averaged with its
 * motion-compensated neighbours, each weighted by its 3 x 3 match error
 * against the noise level, so that occlusions, cuts and failed matches fall
 * back to the frame itself; chroma follows the luma's motion at half
 * resolution with its own noise level and the luma's weights as a cap. Then
 * non-local means (5 x 5 window, 3 x 3 patches) smooths every pixel at the
 * level its average left: the full level where no neighbour matched (after
 * a cut, uncovered background), less where several did. The noise model is
 * read off the footage: a level per eighth of the luma range (black to
 * white of the stream's range, NORB_RANGE_FULL) and one for chroma, each
 * from the flattest 16 x 16 tiles of the frame, averaged over the frame, the
 * 7 frames before it and the 2 after it in its scene. strength s scales the
 * model's level by s / 2: 2 is the level measured (1x), 1 is 0.5x, 3 1.5x,
 * 4 2x, 5 2.5x; the low 16 bits of option are not used (give 0).
 *
 * The own mode hands every frame back 2 calls late (its delay D = 2): the
 * call that submits frame n hands back frame n - 2, filtered. On the first 2
 * calls of a stream (after NORB_Init, a video_mode 0 call or a call of
 * another denoise mode) the planes keep the frame just submitted, unchanged:
 * no output frame. At the end of the stream the host submits its last frame
 * 2 more times to get the last 2 frames back; such repeats, and any frame
 * that equals the one before it byte for byte, count as that frame (no
 * neighbour of its own). A scene cut (the own modes' one test) starts the
 * frames after it afresh: no neighbour, noise estimate or other state of the
 * scene before reaches them. A frame's output depends on at most the 7
 * frames before it and the 2 after it. With video_mode 0 the frame is
 * filtered alone (the non-local means at its own noise model, no delay) and
 * nothing is kept. Calls of the own mode and of the documented modes keep
 * separate histories: a call of the one restarts the other's.
 *
 * Memory. The fixed block of an instance holds the denoise module's nine
 * frames (two of which the documented temporal path uses) with their luma
 * pyramids and the motion between each and the frame before it (both ways,
 * four bytes per 8 x 8 block): with 4-byte pointers the module takes
 *   9 (Y + U + V) + Y + 9 ((W/2)(H/2) + (W/4)(H/4)) + 72 ceil(W/8) ceil(H/8) + 12708 bytes,
 * Y, U, V the plane areas, W x H the luma size (integer halves), and the
 * whole fixed block is 80 724 264 bytes at 1920 x 1080 (the other modules'
 * 42 479 556 beside the denoise module's 38 244 708). The dynamic block is
 * the low-light module's, as before. A geometry whose blocks cannot be had
 * is refused by NORB_Init with XERROR_MEMORY.
 *
 * Dehaze's own mode (option NORB_MODE_OWN, low bits the saturation) removes
 * haze by the model I = J t + A (1 - t), judged in R'G'B' terms of the
 * stream's matrix and range at each 2 x 2 block: the airlight A is the mean
 * colour of the blocks whose dark channel (least of R', G', B' over an
 * 18 x 18 patch) is highest, the haziest bright region rather than the
 * brightest pixel; the transmission t = 1 - w d comes from the dark channel
 * of I / A (a tinted airlight counts as haze), opened over the patch, of
 * which d keeps the floor (the 5th percentile in each of 8 x 8 blocks,
 * spread smoothly between their centres) and half of what lies above it
 * (haze changes slowly across a picture, a surface's own colour quickly),
 * smoothed by the guided filter and bounded below by 0.1; J is recovered in
 * Y, U and V alike with the airlight's own chroma, and the region keeps to
 * the stream's range. A clearly tinted airlight estimate (its chroma 6 levels
 * or more from grey, in full from 10) under haze that is not thin (a mean t
 * below 0.85, in full below 0.7) is taken for a pale surface behind the
 * haze, which dilutes the airlight's colour to (1 - t) of it: its offset
 * from grey grows halfway toward 1 / (1 - t) times itself, t the mean
 * transmission. Strength 1..5 scales w, the share of the haze removed,
 * by 0.19 a step (0: the mode's default, 4); saturation 1..5 scales the
 * recovered chroma by 0.8, 0.9, 1.0, 1.1, 1.2 (0: the default, 1.0). A scene
 * whose clearest 1 % still shows little haze (an opened dark channel below
 * 0.12 of the airlight) is left as it is, byte for byte; w reaches its full
 * value at 0.15. Strengths above 5, below 0 and saturations above 5 fail
 * the run (XERROR_RUN).
 *
 * Low light's own mode (option NORB_MODE_OWN) brightens by exposure, read
 * off the luma histogram in the stream's range (black 0, white 1): the
 * scene's key is the mean level of the middle half of its samples (25th to
 * 75th percentile), its top the mean of the 99th to 99.9th percentile (how
 * far its highlights reach), its upper level the mean of the 95th to 99th.
 * A scene whose highlights stop short of white (top below 0.935, in full
 * from 0.915 down) and whose key is low (below 0.60, in full from 0.52
 * down) is under-exposed: its upper level is taken to 0.92 by a power x^g
 * where it falls a little short (from 0.85 up), by an exposure gain e (at
 * most 4) where it falls far short (from 0.60 down), by both in between.
 * A key still below 0.40 after that gets a further power toward the target
 * 0.47 (all the way from a key of 0.28 down, part of the way above). The
 * curve is c(x) = min((e x)^g, 10 x), its slope limit holding back the
 * noise of the darkest band; e and g are averaged over the scene's frames,
 * each step continuous in the estimates, so the curve drifts as slowly as
 * the scene. A scene whose highlights reach white and whose key reaches
 * 0.40 is exposed as intended, even at night, and is left as it is, byte
 * for byte. Luma goes through the curve; the chroma of each 2 x 2 block is
 * rebuilt from its R'G'B' with the curve applied to each channel (hue kept,
 * saturation as the brightening makes it). Strength -44..5 shifts the
 * keys and the highlights' target by 2^(strength / 8) (0: the default).
 *
 * Both own modes average their scene estimates (dehaze: airlight and haze
 * level; low light: the curve's e and g) over the last 8 frames of the scene (a stream
 * entered 8 frames early gives the same bytes) and restart at a scene cut;
 * video_mode 0 keeps nothing. They report whether they changed the frame
 * and the region's mean luma before and after.
 *
 * Lines on standard output. Dehaze and low light run a guided filter over
 * the whole luma plane (stride[0] columns by height[0] rows), whose kernels
 * print a line "<condition> failed at filter:<line>." on the process's
 * standard output for each of these geometries, on every frame they filter
 * (dehaze: a region of at least 16 x 16 after its rounding; low light: any
 * region but an empty or nearly all-white one), and carry on with exact
 * results:
 *   - stride[0] not a multiple of 8: "!((width) & 0x7)", twice;
 *   - height[0] odd: "!((height) & 0x1)", twice;
 *   - stride[0] * height[0] not a multiple of 16: "!((imsz) & 0xf)" once and
 *     "!(((unsigned int)mean_ii) & 0xf)" twice;
 *   - dehaze only, stride[0] * height[0] not a multiple of 8: "!((sz) & 0x7)".
 * White balance, denoise and HDR print nothing. A host that writes data to
 * its standard output keeps these geometries away from dehaze and low light
 * (for example an even height and a luma stride that is a multiple of 16).
 */
#ifndef NORB_H
#define NORB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define NORB_CALL __cdecl
#else
#define NORB_CALL
#endif

#if defined(_WIN32)
#if defined(NORB_BUILDING_LIBRARY)
#define NORB_EXPORT __declspec(dllexport)
#else
#define NORB_EXPORT
#endif
#else
#define NORB_EXPORT __attribute__((visibility("default")))
#endif

/* Error codes. Compared for equality, never combined. */
#define XERROR_NONE   0x00000000u /* success */
#define XERROR_PARAM  0x0000000Fu /* invalid run parameters, configuration or argument */
#define XERROR_SIZE   0x00000010u /* frame geometry outside the limits or not the instance's */
#define XERROR_MEMORY 0x000000F0u /* memory refused, missing or too small */
#define XERROR_HANDLE \
    0x0000F000u                        /* handle null, not live, or inside another call; 1024 instances
                                          live already; or a module could not be created */
#define XERROR_FUNC_TYPE   0x00F00000u /* function type out of range */
#define XERROR_COLOR_SPACE 0x00F00001u /* colour space not accepted by the function */
#define XERROR_RUN         0xF0000000u /* the module refused the frame; see the log */

/* Colour spaces of FrameBuffer.color. */
#define NORB_COLOR_SPACE_YUV420P 0 /* full-size luma, half-width half-height U and V */
#define NORB_COLOR_SPACE_Y       3 /* luma only (accepted by HDR) */

/* Function types of ProcessParam.type. */
#define NORB_FUNC_TYPE_DEHAZE    0
#define NORB_FUNC_TYPE_DENOISE   1
#define NORB_FUNC_TYPE_WB        2
#define NORB_FUNC_TYPE_LOW_LIGHT 3
#define NORB_FUNC_TYPE_HDR       4
#define NORB_FUNC_TYPE_NUM       5

/* Geometry limits of NORB_Init (luma width a multiple of 4), and of
 * NORB_Process when video_mode is exactly 1. The width and the height are
 * limited each on its own: frames up to 7680 x 4320 (8K UHD) open, a
 * portrait 4320 x 7680 frame does not. */
#define NORB_MAX_WIDTH        7680
#define NORB_MAX_HEIGHT       4320
#define NORB_MAX_VIDEO_WIDTH  1920
#define NORB_MAX_VIDEO_HEIGHT 1200

/* Index 0 of each array is the luma plane, 1 the U plane, 2 the V plane. */
typedef struct InstanceConfig {
    int32_t stride[3]; /* bytes from one row to the next; at least the width */
    int32_t width[3];  /* plane width in pixels */
    int32_t height[3]; /* plane height in pixels */
} InstanceConfig;

typedef struct FrameBuffer {
    int32_t color;     /* NORB_COLOR_SPACE_* */
    uint8_t *ptr[3];   /* first pixel of each plane */
    int32_t stride[3]; /* as given to NORB_Init */
    int32_t width[3];
    int32_t height[3];
} FrameBuffer;

/* Region of interest in luma pixels. */
typedef struct NORB_Rect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} NORB_Rect;

/* norb's own modes. ProcessParam.option with NORB_MODE_OWN set selects the
 * function's own mode instead of its documented behaviour; the low 16 bits
 * (NORB_OWN_LEVEL) keep the meaning they have where the own mode takes one
 * (dehaze's saturation 1..5, 0 for the mode's own default). The two facts
 * flags describe the stream to the own modes and are ignored without
 * NORB_MODE_OWN: without NORB_RANGE_FULL the planes are limited range (luma
 * 16..235, chroma 16..240), without NORB_MATRIX_BT709 their matrix is BT.601.
 * Every option value without NORB_MODE_OWN behaves as documented above.
 *
 * In an own mode video_mode 0 is a single picture: no state is kept and
 * every call starts a stream; nonzero continues a stream. Every own mode's
 * state depends on at most a documented number of past frames, and restarts
 * at a scene cut (found by one test, shared by every own mode), so that a
 * stream entered that many frames early, or split at a cut, gives the same
 * bytes.
 *
 * HDR's own mode, the steady mode (option NORB_MODE_OWN, level 0; strength
 * 1..10, 5 the default; other strengths and levels are refused with
 * XERROR_RUN). Every frame's white point (the 99.5th percentile of the
 * region's luma) and log-average key are averaged over the last 24 frames
 * of the scene (its bounded state; restarted at a cut). Exposure, not the
 * mean, decides: a scene whose white point lies at 0.85 of the range or
 * above is exposed as intended (a night or candle-lit scene whose
 * highlights reach white) and left alone; at 0.60 or below it is
 * under-exposed and lifted in full; in between the lift fades smoothly. A
 * scene whose key lies at 0.32 or above is bright enough and left alone too
 * (a well-lit scene without highlights); from 0.26 down the white point
 * alone decides, and in between the lift fades smoothly as well. The
 * lift takes the white point to 0.97 of the range (a gain of at most 6, the
 * same at every level, so linear darkening comes back as it was) and pulls
 * the key half way to a target middle grey of 0.47 x 1.12^(strength - 5) of
 * the range with a power of the levels (0.4 .. 2); it never darkens a level.
 * Levels outside the range are left as they are; the chroma is scaled about
 * 128 by the lift at the key (at most 3x), so hues stay. Luma-only frames
 * are lifted alike.
 *
 * White balance's own mode, the steady mode (option NORB_MODE_OWN, level 0,
 * other levels refused with XERROR_RUN; strength ignored). The illuminant is estimated by shades of grey (the
 * 6-norm of R, G and B, in RGB terms of the stream's matrix and range) over
 * the chroma samples of the region (one in s x s, s the smallest step that
 * reads at most 65536; each with its 2 x 2 block's mean luma) whose channels all lie within 0.04..0.95
 * of the range and whose (max - min) / max is at most 0.55; it is averaged
 * over the last 16 frames of the scene (restarted at a cut). It is removed
 * as gains on R, G and B (within 0.5..2, scaled so that grey keeps its
 * luma), in proportion to a confidence: nothing when the estimate lies
 * within 0.03 (RMS of its channels' deviation from their mean) of neutral,
 * in full from 0.15 (smoothly between: a scene of one dominant hue reads as
 * a mild cast and is corrected only part of the way), falling again from
 * 0.45 to nothing at 0.65 (one colour dominates rather than a light), and
 * nothing when under 10 % of the samples qualify (in full from 25 %). The luma plane is not changed: the chroma of
 * each 2 x 2 block becomes that of its RGB under the gains, within the
 * range. */
#define NORB_MODE_OWN          0x10000
#define NORB_RANGE_FULL        0x20000
#define NORB_MATRIX_BT709      0x40000
#define NORB_OWN_LEVEL(option) ((option)&0xFFFF)

typedef struct ProcessParam {
    int32_t type;       /* NORB_FUNC_TYPE_* */
    NORB_Rect roi;      /* region to enhance */
    int32_t video_mode; /* nonzero: the frame continues a stream (denoise, HDR keep state);
                           exactly 1 also limits frames to 1920 x 1200 */
    int32_t strength;   /* dehaze, denoise 1..5; low light -44..5; HDR >= 1 (its steady mode 1..10) */
    int32_t option;     /* dehaze saturation 1..5; HDR style 0 never, 1 always, 2+ dark scenes;
                           temporal denoise 1 ghost-free, any other value without NORB_MODE_OWN
                           classic; with NORB_MODE_OWN the function's own mode (denoise:
                           motion-compensated; HDR, white balance: steady) */
} ProcessParam;

typedef struct InstanceHandle InstanceHandle;

/* Opens an instance for the geometry in config and stores it in *hd_ptr.
 * A live instance already in *hd_ptr is released first; any other non-null
 * value is taken for no instance and left alone (overwritten on success). */
NORB_EXPORT uint32_t NORB_CALL NORB_Init(InstanceHandle **hd_ptr, const InstanceConfig *config);

/* Enhances one frame in place with the function param->type. One call at a
 * time per instance (see "Instances and threads" above). */
NORB_EXPORT uint32_t NORB_CALL NORB_Process(InstanceHandle *hd, const ProcessParam *param, const FrameBuffer *buffer);

/* Frees the instance in *hd_ptr and sets *hd_ptr to null. */
NORB_EXPORT uint32_t NORB_CALL NORB_Release(InstanceHandle **hd_ptr);

#ifdef __cplusplus
}
#endif

#endif /* NORB_H */
