"""norb for Python: in-place enhancement of 8-bit YUV 4:2:0 frames held in
numpy arrays, over the norb shared library (libnorb.so) through ctypes.

    import norb
    video = norb.read_y4m("in.y4m")
    with norb.Instance(video.width, video.height) as inst:
        for y, u, v in video:
            inst.process("dehaze", y, u, v, strength=4)
    norb.write_y4m("out.y4m", video)

    with norb.open_y4m("in.y4m") as clip, norb.Instance(clip.width, clip.height) as inst:
        norb.write_y4m("out.y4m", inst.stream("denoise", clip), header=clip.header)

Functions are named as in the norb command-line tool: dehaze, denoise, wb
(white balance), lowlight, hdr. Instance.process enhances one frame;
Instance.stream enhances a stream and yields one frame per input, in order,
as the tool writes them (temporal denoise realigned). A frame the library
refuses raises a subclass of norb.Error that carries the library's code and
the failed check from its log; settings that are not integers of the signed
32-bit range the library takes raise ValueError. The library is found through
$NORB_LIBRARY or the system's search path; its log goes to $NORB_LOG_FILE, or
to a temporary file of this process. Without numpy the module still imports;
the calls on frames raise ImportError.

An Instance may be shared by threads: its calls take turns on a lock of its
own. Separate instances run in parallel.

Standard output: dehaze and low light print two lines per frame of odd
height there, the library's precondition lines of its guided filter
("!((height) & 0x1) failed at filter:<line>."), through the process's
descriptor 1 (low light prints none for a region it leaves as it is, such as
a white one). The frame is enhanced all the same. No other function or
geometry prints: the module hands the library 16-byte-aligned planes without
row padding, and dehaze and low light take only widths that are multiples of
16. A script that writes video to its standard output keeps to even heights
for these two functions, or points descriptor 1 elsewhere.
"""

import ctypes
import operator
import threading
from collections import deque
from collections.abc import Mapping

from . import _library
from ._library import (XERROR_COLOR_SPACE, XERROR_FUNC_TYPE, XERROR_HANDLE, XERROR_MEMORY, XERROR_NONE,
                       XERROR_PARAM, XERROR_RUN, XERROR_SIZE)

from ._closing import Closing
from ._np import need as _need_numpy
from ._np import numpy as _np
from .y4m import Video, Y4mReader, open_y4m, read_y4m, write_y4m

__all__ = [
    "Instance", "Error", "ParamError", "SizeError", "MemoryError", "HandleError", "FuncTypeError",
    "ColorSpaceError", "RunError", "FUNCTIONS", "DEHAZE", "DENOISE", "WB", "LOW_LIGHT", "HDR",
    "Video", "Y4mReader", "open_y4m", "read_y4m", "write_y4m",
]

DEHAZE, DENOISE, WB, LOW_LIGHT, HDR = 0, 1, 2, 3, 4


class _Function:
    """One function as the library's table gives it (norb_ext.h)."""

    def __init__(self, row, settings):
        self.name = row.name.decode()
        self.type = row.type
        self.title = row.title.decode()
        self.takes_mono = bool(row.takes_mono)    # luma-only frames, natively or with neutral chroma
        self.mono_native = bool(row.mono_native)  # luma-only frames handed over as such
        # {name: (field, kind, default or value, min, max, help)} of its settings.
        self.settings = {}
        self.strength_default = None  # None: the function takes no strength
        self.strength_range = None    # (min, max)
        self.option_name = None       # "saturation", "mode", "style", or None: no option
        self.option_default = None
        self.option_range = None
        self.option_constants = {}    # named values of the option ("dark": 2)
        for s in settings:
            if s.function != self.type:
                continue
            name = s.name.decode()
            self.settings[name] = (s.field, s.kind, s.default_value, s.min, s.max, s.help.decode())
            if s.kind == _library.KIND_CONSTANT:
                if s.field == _library.FIELD_OPTION:
                    self.option_constants[name] = s.default_value
            elif s.field == _library.FIELD_STRENGTH:
                self.strength_default, self.strength_range = s.default_value, (s.min, s.max)
            elif self.option_name is None:
                # The first number row of the option is the option itself
                # (a later one, dehaze's saturation, sets its low bits).
                self.option_name, self.option_default, self.option_range = name, s.default_value, (s.min, s.max)


class _Functions(Mapping):
    """The functions by name, as the norb tool names them, read from the
    library's table on first use."""

    def __init__(self):
        self._rows = None
        self._lock = threading.Lock()

    def _table(self):
        with self._lock:
            if self._rows is None:
                settings = _library.settings()
                self._rows = {f.name: f for f in (_Function(row, settings) for row in _library.functions())}
        return self._rows

    def __getitem__(self, name):
        return self._table()[name]

    def __iter__(self):
        return iter(self._table())

    def __len__(self):
        return len(self._table())

    def of_type(self, type_):
        for f in self._table().values():
            if f.type == type_:
                return f
        return None


# The tool's names and defaults (norb <function> --help), from the library.
FUNCTIONS = _Functions()

_ALIGN = 16
_INT32_MIN, _INT32_MAX = -2 ** 31, 2 ** 31 - 1


class Error(Exception):
    """A call the library refused. code is the XERROR_ value, code_name its
    name; condition and function name the first failed check the library
    logged for the call (None when the log holds none), checks lists all of
    them as (condition, function) pairs, in order."""

    def __init__(self, what, code, checks=()):
        self.what = what
        self.code = code
        self.code_name = _library.CODE_NAMES.get(code, "0x%08X" % code)
        self.checks = list(checks)
        condition, function = self.checks[0] if self.checks else (None, None)
        self.condition = condition
        self.function = function
        text = "%s (%s)" % (what, self.code_name)
        if condition is not None:
            text += "; the library's failed check: %s in %s" % (condition, function)
        super().__init__(text)


class ParamError(Error):
    """XERROR_PARAM: invalid run parameters, configuration or argument."""


class SizeError(Error):
    """XERROR_SIZE: frame geometry outside the limits or not the instance's."""


class MemoryError(Error, MemoryError):  # noqa: A001 - also a builtins.MemoryError
    """XERROR_MEMORY: memory refused, missing or too small."""


class HandleError(Error):
    """XERROR_HANDLE: no usable instance (a module could not be created)."""


class FuncTypeError(Error):
    """XERROR_FUNC_TYPE: function type out of range."""


class ColorSpaceError(Error):
    """XERROR_COLOR_SPACE: the function does not take this colour space."""


class RunError(Error):
    """XERROR_RUN: the module refused the frame (its check is in condition)."""


_ERRORS = {
    XERROR_PARAM: ParamError,
    XERROR_SIZE: SizeError,
    XERROR_MEMORY: MemoryError,
    XERROR_HANDLE: HandleError,
    XERROR_FUNC_TYPE: FuncTypeError,
    XERROR_COLOR_SPACE: ColorSpaceError,
    XERROR_RUN: RunError,
}


def _raise(what, code, mark):
    raise _ERRORS.get(code, Error)(what, code, _library.log().failed_checks(mark))


def _strength_outside(f, strength):
    """': strength 9 is outside strength 1–5' for a strength the function
    does not take, '' otherwise."""
    if f.strength_range is None:
        return ""
    lo, hi = f.strength_range
    if hi >= _INT32_MAX:
        hi = None
    if lo <= strength and (hi is None or strength <= hi):
        return ""
    takes = "%d or more" % lo if hi is None else ("%d–%d" if lo >= 0 else "%d to %d") % (lo, hi)
    return ": strength %d is outside strength %s" % (strength, takes)


def _function(function):
    if isinstance(function, str):
        f = FUNCTIONS.get(function)
    elif isinstance(function, int) and not isinstance(function, bool):
        f = FUNCTIONS.of_type(function)
    else:
        f = None
    if f is None:
        raise ValueError("unknown function %r: use one of %s (or norb.DEHAZE ... norb.HDR)"
                         % (function, ", ".join(FUNCTIONS)))
    return f


def _int32(name, value):
    """value as an int of the signed 32-bit range the library's fields hold;
    ValueError otherwise (numpy integers count, floats do not)."""
    try:
        n = operator.index(value)
    except TypeError:
        raise ValueError("%s must be an integer, got %r" % (name, value)) from None
    if not _INT32_MIN <= n <= _INT32_MAX:
        raise ValueError("%s = %d is outside the signed 32-bit range the library takes (%d to %d)"
                         % (name, n, _INT32_MIN, _INT32_MAX))
    return n


def _aligned_empty(rows, cols):
    raw = _np.empty(rows * cols + _ALIGN, dtype=_np.uint8)
    start = (-raw.ctypes.data) % _ALIGN
    return raw[start:start + rows * cols].reshape(rows, cols)


def _copy_planes(src, dst):
    for s, d in zip(src, dst):
        if s is not None and d is not None:
            d[...] = s


class Instance(Closing):
    """One library instance for width x height frames (luma; U and V are
    width/2 x (height+1)/2). Use it as a context manager, or call close().

    Threads may share an instance: each call waits for the one in progress
    on this instance to finish (a lock of the instance's own; the library
    itself serves one call per instance at a time). A stream's temporal
    history belongs to that stream: frames of other calls mixed into it
    change what it yields."""

    def __init__(self, width, height):
        if not all(isinstance(n, int) and not isinstance(n, bool) for n in (width, height)):
            raise ValueError("Instance(width, height) takes two integers, got %r, %r" % (width, height))
        _int32("width", width)
        _int32("height", height)
        self.width = width
        self.height = height
        self.chroma_width = width // 2
        self.chroma_height = (height + 1) // 2
        self._lock = threading.Lock()
        self._denoise_runs = 0  # temporal denoise calls since the start or the last spatial one (0: fresh history)
        self._lib = _library.library()
        self._hd = ctypes.c_void_p()
        config = _library.InstanceConfig()
        for i, (w, h) in enumerate(self._plane_sizes()):
            config.stride[i] = w
            config.width[i] = w
            config.height[i] = h
        code = self._lib.NORB_Init(ctypes.byref(self._hd), ctypes.byref(config))
        if code != XERROR_NONE:
            self._hd = ctypes.c_void_p()
            # NORB_Init empties the log before its checks: its lines start the file.
            _raise("cannot open an instance for %dx%d" % (width, height), code, 0)

    def _plane_sizes(self):
        return [(self.width, self.height), (self.chroma_width, self.chroma_height),
                (self.chroma_width, self.chroma_height)]

    @property
    def closed(self):
        return not self._hd.value

    def close(self):
        """Releases the instance (again: nothing)."""
        with self._lock:
            if self._hd.value:
                code = self._lib.NORB_Release(ctypes.byref(self._hd))
                if code != XERROR_NONE:
                    _raise("cannot release the instance", code, 0)

    def __del__(self):
        try:
            if getattr(self, "_hd", None) is not None and self._hd.value:
                self._lib.NORB_Release(ctypes.byref(self._hd))
        except Exception:
            pass

    def _check_plane(self, name, a, rows, cols):
        if not isinstance(a, _np.ndarray):
            raise ValueError("%s must be a numpy array of uint8, got %s" % (name, type(a).__name__))
        if a.dtype != _np.uint8:
            raise ValueError("%s must have dtype uint8, got %s" % (name, a.dtype))
        if a.shape != (rows, cols):
            raise ValueError("%s has shape %s; a %dx%d instance needs (%d, %d) (rows, columns)"
                             % (name, a.shape, self.width, self.height, rows, cols))
        if a.strides[1] != 1:
            raise ValueError("%s: the pixels of a row must be adjacent in memory (strides[1] == 1), got strides %s; "
                             "pass numpy.ascontiguousarray(%s) and copy the result back"
                             % (name, a.strides, name))
        if a.strides[0] < cols:
            raise ValueError("%s: rows must follow each other downwards without overlap (strides[0] >= %d), "
                             "got strides %s" % (name, cols, a.strides))
        if not a.flags.writeable:
            raise ValueError("%s is read-only; the library works in place" % name)

    def _param(self, f, strength, option, roi, video_mode, full_range=False, bt709=False):
        """The library's run parameters; ValueError for settings it cannot hold.
        An own-mode option (NORB_MODE_OWN) hears the stream's range and matrix."""
        if strength is None:
            strength = f.strength_default if f.strength_default is not None else 0
        if option is None:
            option = f.option_default if f.option_default is not None else 0
        if roi is None:
            roi = (0, 0, self.width, self.height)
        try:
            rx, ry, rw, rh = roi
        except (TypeError, ValueError):
            raise ValueError("roi must be four integers (x, y, width, height), got %r" % (roi,)) from None
        param = _library.ProcessParam()
        param.type = f.type
        param.roi.x, param.roi.y = _int32("roi x", rx), _int32("roi y", ry)
        param.roi.width, param.roi.height = _int32("roi width", rw), _int32("roi height", rh)
        param.video_mode = _int32("video_mode", video_mode)
        param.strength = _int32("strength", strength)
        param.option = self._lib.NORBX_OptionWithFacts(_int32("option", option), bool(full_range), bool(bt709))
        return param

    def process(self, function, y, u=None, v=None, strength=None, option=None, roi=None, video_mode=0,
                full_range=False, bt709=False):
        """Enhances one frame in place.

        function: "dehaze", "denoise", "wb", "lowlight", "hdr" (or norb.DEHAZE ...).
        y, u, v: 2-D uint8 arrays of shapes (height, width) and
          ((height+1)//2, width//2). u and v may be None for a luma-only frame:
          HDR takes it as such, dehaze, denoise and low light get neutral chroma,
          white balance refuses it (norb.ColorSpaceError).
        strength: the function's strength, ignored by wb. None: the function's
          default. norb.FUNCTIONS[name].strength_range and .strength_default
          give them, from the library's table of settings.
        option: dehaze's saturation, hdr's style (option_constants names its
          values: never, always, dark), denoise's temporal mode (65536 norb's
          own, the default; 1 ghost-free, 0 classic); ignored by the others. None: the default;
          norb.FUNCTIONS[name].option_name, .option_range and .option_default
          give them.
        roi: (x, y, width, height) in luma pixels; None: the whole frame.
        full_range, bt709: the stream's range (else limited) and matrix (else
          BT.601), told to an own mode; documented option values ignore them.
        video_mode: nonzero when the frame continues a stream (denoise filters
          temporally, HDR smooths its levels); exactly 1 limits frames to
          1920x1200. While temporal denoise filters, a call hands back an
          earlier frame, filtered: the documented modes the previous one (one
          call of delay), the own mode the one submitted two calls before, as
          the library reports after each call (see norb_ext.h); stream() puts
          the frames back in order.

        Planes whose rows are padded or that do not start on a 16-byte
        boundary go through an aligned copy. Raises ValueError for arrays of
        the wrong kind and for settings outside the signed 32-bit range, and a
        norb.Error subclass when the library refuses. Dehaze and low light
        print on standard output for frames of odd height (see the module's
        documentation).
        """
        _need_numpy("norb.Instance.process")
        f = _function(function)
        self._run(f, self._param(f, strength, option, roi, video_mode, full_range, bt709), y, u, v)

    def _run(self, f, param, y, u, v):
        self._check_plane("y", y, self.height, self.width)
        if (u is None) != (v is None):
            raise ValueError("give both u and v, or neither (luma-only frame)")
        luma_only = u is None
        if not luma_only:
            self._check_plane("u", u, self.chroma_height, self.chroma_width)
            self._check_plane("v", v, self.chroma_height, self.chroma_width)
        for a, b in ((y, u), (y, v), (u, v)):
            if a is not None and b is not None and _np.shares_memory(a, b):
                raise ValueError("the planes must not overlap in memory")

        planes = [y, u, v]
        color = _library.COLOR_SPACE_YUV420P
        if luma_only:
            if f.mono_native or not f.takes_mono:
                color = _library.COLOR_SPACE_Y  # taken as such, or refused by the library
                planes = [y, None, None]
            else:
                planes = [y] + [_np.full((self.chroma_height, self.chroma_width), 128, _np.uint8) for _ in range(2)]

        buf = _library.FrameBuffer()
        buf.color = color
        work = []
        for i, ((cols, rows), plane) in enumerate(zip(self._plane_sizes(), planes)):
            buf.stride[i] = cols
            buf.width[i] = cols
            buf.height[i] = rows
            if plane is None:
                buf.ptr[i] = None
                continue
            if plane.strides[0] == cols and plane.ctypes.data % _ALIGN == 0:
                buf.ptr[i] = plane.ctypes.data
            else:
                copy = _aligned_empty(rows, cols)
                copy[...] = plane
                work.append((plane, copy))
                buf.ptr[i] = copy.ctypes.data
        with self._lock:
            if self.closed:
                raise ValueError("process() on a closed Instance")
            mark = _library.log().mark()
            code = self._lib.NORB_Process(self._hd, ctypes.byref(param), ctypes.byref(buf))
            if code != XERROR_NONE:
                _raise("%s refused the frame%s" % (f.name, _strength_outside(f, param.strength)), code, mark)
            if f.type == DENOISE:
                self._denoise_runs = 0 if param.video_mode == 0 else min(self._denoise_runs + 1, _INT32_MAX)
        for plane, copy in work:
            plane[...] = copy

    def stream(self, function, frames, strength=None, option=None, roi=None, video_mode=None, full_range=None,
               bt709=False):
        """Enhances a stream of frames and yields each frame once it is
        final: one per input, in input order, as the norb tool writes them.

        frames: an iterable of (y, u, v) tuples as process() takes them (a
          Video, a Y4mReader, a generator); each frame's arrays are enhanced
          in place and the same tuple is yielded, so every frame needs arrays
          of its own (temporal denoise holds frames back, as many as its
          mode's delay, until later ones have been processed).
        strength, option, roi, bt709: as for process().
        full_range: as for process(); None: what the frames' y4m header says
          (XCOLORRANGE=FULL) when they come from a Video or a Y4mReader.
        video_mode: None: as the tool streams (denoise and HDR temporal, 1
          up to 1920x1200 and 2 above; the others 0); 0 processes every frame
          on its own (spatial denoise, per-frame HDR).

        Temporal denoise works late while it filters (one call in the
        documented modes, two in the own mode: NORBX_MaxDelay); the stream
        puts every frame back in its place by the delay the library reports
        after each call and, at the end, gives the last frame once more per
        call of delay to get the last frames' filtered forms
        (include/norb_ext.h). Each
        stream starts a new temporal history, as a fresh instance would.
        Settings are checked when stream() is called; the library's refusal
        of a frame raises its norb.Error when that frame is reached.
        """
        _need_numpy("norb.Instance.stream")
        f = _function(function)
        if video_mode is None:
            video_mode = self._stream_video_mode(f, option)
        if full_range is None:
            full_range = "XCOLORRANGE=FULL" in str(getattr(frames, "header", "")).split()
        param = self._param(f, strength, option, roi, video_mode, full_range, bt709)
        settings = {"strength": strength, "option": option, "roi": roi, "video_mode": param.video_mode,
                    "full_range": full_range, "bt709": bt709}
        max_delay = self._lib.NORBX_MaxDelay(ctypes.byref(param))
        if max_delay > 0:
            return self._realigned(f, frames, settings, max_delay)
        return self._each(f, frames, settings)

    def _stream_video_mode(self, f, option):
        if option is None:
            option = f.option_default if f.option_default is not None else 0
        return self._lib.NORBX_VideoMode(f.type, 1, _int32("option", option), self.width, self.height)

    def _each(self, f, frames, settings):
        for frame in frames:
            y, u, v = frame
            self.process(f.type, y, u, v, **settings)
            yield frame

    def _realigned(self, f, frames, settings, max_delay):
        # Each call reports its delay: the planes hold the frame submitted
        # that many calls before. Frame i is final after the call that
        # submitted frame i + max_delay: its planes then hold what the last
        # call that handed it back gave, or its input when none did (a call
        # that hands back an earlier frame puts its own frame's input back).
        self._restart_denoise()
        held = deque()  # [frame, copy of its input, real] not final yet, oldest first

        def hand_back(planes):
            returned = max(len(held) - 1 - min(max(self._last_delay(), 0), max_delay), 0)
            if returned != len(held) - 1:
                _copy_planes(planes, held[returned][0])
                _copy_planes(held[-1][1], planes)

        def finals():
            while len(held) > max_delay:
                frame, _, real = held.popleft()
                if real:
                    yield frame

        for index, frame in enumerate(frames):
            y, u, v = frame
            for position, (earlier, _, _) in enumerate(held):
                if any(a is not None and b is not None and _np.shares_memory(a, b) for a in (y, u, v) for b in earlier):
                    raise ValueError("stream(): frame %d shares memory with frame %d, which the stream still holds; "
                                     "give every frame arrays of its own" % (index, index - len(held) + position))
            raw = tuple(None if p is None else _np.array(p) for p in (y, u, v))
            self.process(f.type, y, u, v, **settings)
            held.append((frame, raw, True))
            hand_back((y, u, v))
            yield from finals()
        while any(real for _, _, real in held):
            last_raw = [raw for _, raw, real in held if real][-1]
            repeat = tuple(None if p is None else p.copy() for p in last_raw)
            self.process(f.type, *repeat, **settings)
            held.append((repeat, last_raw, False))
            hand_back(repeat)
            yield from finals()

    def _last_delay(self):
        """The delay the library reports for the last call on this instance."""
        report = _library.CallReport()
        with self._lock:
            code = self._lib.NORBX_LastCall(self._hd, ctypes.byref(report))
        if code != XERROR_NONE:
            _raise("cannot read the last call's report", code, 0)
        return report.delay

    def _restart_denoise(self):
        """Starts a new temporal history: a spatial denoise call on a scratch
        frame (a 16x16 region of it) sets the library's history back."""
        if self._denoise_runs == 0:
            return
        scratch = [_np.zeros((rows, cols), _np.uint8) for cols, rows in self._plane_sizes()]
        self.process(DENOISE, *scratch, strength=1, roi=(0, 0, 16, 16), video_mode=0)
