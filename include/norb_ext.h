/* norb's extension exports: what a host needs besides the three calls of
 * norb.h, from the library itself, so that no host keeps a copy of a library
 * rule. Exported by the Linux shared library (libnorb.so) only; the Windows
 * DLL exports the three calls of norb.h alone.
 *
 *   - NORBX_LastCall: what the last NORB_Process on an instance did: the
 *     delay of the frame its planes now hold (0: the frame just submitted;
 *     1: the frame submitted by the call before, as the temporal denoise
 *     hands frames back while it filters), whether an own mode changed the
 *     frame, and the mean luma before and after.
 *   - NORBX_MaxDelay: the most delay a call with these parameters can
 *     report, known before the first call; a host realigns the frames of a
 *     mode with a nonzero one (one output per input, in order).
 *   - NORBX_SettingCount / NORBX_SettingAt, NORBX_FunctionCount /
 *     NORBX_FunctionAt: the functions and their settings as hosts name them
 *     (the norb tool, the GStreamer element, the Python module): names,
 *     ranges, defaults, help texts and named constants.
 *   - NORBX_VideoMode: the ProcessParam.video_mode hosts stream with.
 *   - NORBX_OptionWithFacts: an option value with the stream's range and
 *     matrix flags, which only own-mode values carry.
 *   - NORBX_ParseLogLine: one line of the library's log read into its parts.
 *   - NORBX_PlanMemory: the bytes an instance of a configuration obtains,
 *     before NORB_Init is called (a host sizing its number of instances).
 *
 * The strings returned are static and live as long as the library. */
#ifndef NORB_EXT_H
#define NORB_EXT_H

#include <stddef.h>
#include <stdint.h>

#include "norb.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define NORBX_EXPORT
#else
#define NORBX_EXPORT __attribute__((visibility("default")))
#endif

/* What the last NORB_Process on an instance did. */
typedef struct NORBX_CallReport {
    int32_t delay;       /* calls from the submission of the frame now in the planes to this call */
    int32_t acted;       /* 1: an own mode changed the frame; 0 otherwise */
    int32_t mean_before; /* mean luma of the region before and after, in 1/16 levels; */
    int32_t mean_after;  /* -1 where the function measured none */
} NORBX_CallReport;

/* Fills *report for the last successful NORB_Process on hd. XERROR_HANDLE
 * when hd is no live instance or a call is inside it, XERROR_PARAM for a null
 * report; *report is left alone then. */
NORBX_EXPORT uint32_t NORBX_LastCall(const InstanceHandle *hd, NORBX_CallReport *report);

/* The most delay NORBX_LastCall can report for calls with these parameters
 * (0 for a null param). */
NORBX_EXPORT int32_t NORBX_MaxDelay(const ProcessParam *param);

#define NORBX_FIELD_STRENGTH 0 /* the setting gives ProcessParam.strength */
#define NORBX_FIELD_OPTION   1 /* the setting gives ProcessParam.option */
#define NORBX_KIND_NUMBER    0 /* a number of [min, max] */
#define NORBX_KIND_CONSTANT  1 /* a name of one value (default_value) of its field's number */

/* One setting of one function, in the shape of libavfilter's AVOption. */
typedef struct NORBX_Setting {
    const char *name;
    const char *help;
    int32_t function;      /* NORB_FUNC_TYPE_* */
    int32_t field;         /* NORBX_FIELD_* */
    int32_t kind;          /* NORBX_KIND_* */
    int32_t default_value; /* a constant: the value it names */
    int32_t min;
    int32_t max; /* INT32_MAX: no upper bound */
} NORBX_Setting;

/* One function as hosts name it. */
typedef struct NORBX_Function {
    const char *name;        /* "dehaze", "denoise", "wb", "lowlight", "hdr" */
    const char *title;       /* what it does, one line */
    int32_t type;            /* NORB_FUNC_TYPE_* */
    int32_t width_multiple;  /* luma width its module needs a multiple of */
    int32_t takes_mono;      /* 1: luma-only frames (natively or with neutral chroma) */
    int32_t mono_native;     /* 1: luma-only frames go in as NORB_COLOR_SPACE_Y; 0: with neutral chroma */
    int32_t region_multiple; /* the module rounds its region down to multiples of this */
} NORBX_Function;

NORBX_EXPORT int32_t NORBX_SettingCount(void);
/* Setting i of NORBX_SettingCount(), functions in NORB_FUNC_TYPE_ order; 0 for
 * another i or a null out. */
NORBX_EXPORT uint32_t NORBX_SettingAt(int32_t i, NORBX_Setting *out);
NORBX_EXPORT int32_t NORBX_FunctionCount(void);
NORBX_EXPORT uint32_t NORBX_FunctionAt(int32_t i, NORBX_Function *out);

/* ProcessParam.video_mode for frames of width x height of a function under
 * option: the functions that keep state along a stream (temporal denoise,
 * HDR, white balance in its own mode) give 1 within the library's video limit
 * and 2 above when temporal is nonzero; every other case 0. */
NORBX_EXPORT int32_t NORBX_VideoMode(int32_t type, int32_t temporal, int32_t option, int32_t width, int32_t height);

/* option with NORB_RANGE_FULL (full_range nonzero) and NORB_MATRIX_BT709
 * (bt709 nonzero) added when it carries NORB_MODE_OWN; any other value is
 * returned as it is. */
NORBX_EXPORT int32_t NORBX_OptionWithFacts(int32_t option, int32_t full_range, int32_t bt709);

/* One line of the library's log (without its newline). */
typedef struct NORBX_LogLine {
    int32_t level;        /* L of "[stamp level L]:" */
    int32_t failed_check; /* 1: a failed check (level 1, long form) */
    int32_t text_offset;  /* the text: a long-form line's condition or message */
    int32_t text_size;
    int32_t function_offset; /* the function of a long-form line; -1 otherwise */
    int32_t function_size;
    int32_t line; /* the source line of a long-form line; -1 otherwise */
} NORBX_LogLine;

/* Reads line[0..size) into *out (offsets into line). 1 when it is a line of
 * the library's log, 0 otherwise. */
NORBX_EXPORT uint32_t NORBX_ParseLogLine(const char *line, int32_t size, NORBX_LogLine *out);

/* The two blocks NORB_Init obtains for config, in bytes: *fixed_bytes (the
 * modules' records, kept for the instance's life) and *dynamic_bytes (one
 * call's working memory). XERROR_PARAM for a null pointer, a luma plane of
 * no pixels or a stride below its width; the outputs are left alone then. The figures hold for every
 * configuration NORB_Init accepts; it may still refuse this one. */
NORBX_EXPORT uint32_t NORBX_PlanMemory(const InstanceConfig *config, int64_t *fixed_bytes, int64_t *dynamic_bytes);

#ifdef __cplusplus
}
#endif

#endif /* NORB_EXT_H */
