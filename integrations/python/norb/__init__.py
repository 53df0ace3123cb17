"""norb for Python: in-place enhancement of 8-bit YUV 4:2:0 frames held in
numpy arrays, over the norb shared library (libnorb.so) through ctypes.

    import norb
    video = norb.read_y4m("in.y4m")
    with norb.Instance(video.width, video.height) as inst:
        for y, u, v in video:
            inst.process("dehaze", y, u, v, strength=4)
    norb.write_y4m("out.y4m", video)

Functions are named as in the norb command-line tool: dehaze, denoise, wb
(white balance), lowlight, hdr. A frame the library refuses raises a subclass
of norb.Error that carries the library's code and the failed check from its
log; settings that are not integers of the signed 32-bit range the library
takes raise ValueError. The library is found through $NORB_LIBRARY or the
system's search path; its log goes to $NORB_LOG_FILE, or to a temporary file
of this process. Without numpy the module still imports; the calls on frames
raise ImportError.

An Instance may be shared by threads: its calls take turns on a lock of its
own. Separate instances run in parallel.
"""

import ctypes
import operator
import threading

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
    def __init__(self, name, type_, strength, option, mono):
        self.name = name
        self.type = type_
        self.strength_default = strength  # None: the function takes no strength
        self.option_default = option      # None: no option
        self.takes_mono = mono            # luma-only frames (HDR natively, the others with neutral chroma)


# The tool's names and defaults (norb <function> --help).
FUNCTIONS = {
    "dehaze": _Function("dehaze", DEHAZE, 3, 3, True),
    "denoise": _Function("denoise", DENOISE, 3, None, True),
    "wb": _Function("wb", WB, None, None, False),
    "lowlight": _Function("lowlight", LOW_LIGHT, 3, None, True),
    "hdr": _Function("hdr", HDR, 1, 1, True),
}
_BY_TYPE = {f.type: f for f in FUNCTIONS.values()}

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


def _function(function):
    if isinstance(function, str):
        f = FUNCTIONS.get(function)
    elif isinstance(function, int) and not isinstance(function, bool):
        f = _BY_TYPE.get(function)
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


class Instance(Closing):
    """One library instance for width x height frames (luma; U and V are
    width/2 x (height+1)/2). Use it as a context manager, or call close().

    Threads may share an instance: each call waits for the one in progress
    on this instance to finish (a lock of the instance's own; the library
    itself serves one call per instance at a time)."""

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

    def _param(self, f, strength, option, roi, video_mode):
        """The library's run parameters; ValueError for settings it cannot hold."""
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
        param.option = _int32("option", option)
        return param

    def process(self, function, y, u=None, v=None, strength=None, option=None, roi=None, video_mode=0):
        """Enhances one frame in place.

        function: "dehaze", "denoise", "wb", "lowlight", "hdr" (or norb.DEHAZE ...).
        y, u, v: 2-D uint8 arrays of shapes (height, width) and
          ((height+1)//2, width//2). u and v may be None for a luma-only frame:
          HDR takes it as such, dehaze, denoise and low light get neutral chroma,
          white balance refuses it (norb.ColorSpaceError).
        strength: dehaze, denoise 1..5; lowlight -44..5; hdr 1 or more; ignored
          by wb. None: the function's default (3; hdr 1).
        option: dehaze saturation 1..5 (default 3); hdr style 0 never, 1 always,
          2 dark scenes only (default 1); denoise: the temporal mode (default
          0); ignored by the others.
        roi: (x, y, width, height) in luma pixels; None: the whole frame.
        video_mode: nonzero when the frame continues a stream (denoise filters
          temporally, HDR smooths its levels); exactly 1 limits frames to
          1920x1200. While temporal denoise filters, a call hands back the
          previous frame, filtered (one call of delay; see norb.h).

        Planes whose rows are padded or that do not start on a 16-byte
        boundary go through an aligned copy. Raises ValueError for arrays of
        the wrong kind and for settings outside the signed 32-bit range, and a
        norb.Error subclass when the library refuses.
        """
        _need_numpy("norb.Instance.process")
        f = _function(function)
        self._run(f, self._param(f, strength, option, roi, video_mode), y, u, v)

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
            if f.type == HDR or not f.takes_mono:
                color = _library.COLOR_SPACE_Y  # HDR takes it; white balance refuses it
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
                _raise("%s refused the frame" % f.name, code, mark)
        for plane, copy in work:
            plane[...] = copy
