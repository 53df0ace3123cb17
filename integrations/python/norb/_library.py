"""The shared library through ctypes: records, the three functions, the log."""

import ctypes
import ctypes.util
import os
import tempfile
import threading
import atexit

# Error codes (include/norb.h).
XERROR_NONE = 0x00000000
XERROR_PARAM = 0x0000000F
XERROR_SIZE = 0x00000010
XERROR_MEMORY = 0x000000F0
XERROR_HANDLE = 0x0000F000
XERROR_FUNC_TYPE = 0x00F00000
XERROR_COLOR_SPACE = 0x00F00001
XERROR_RUN = 0xF0000000

CODE_NAMES = {
    XERROR_NONE: "XERROR_NONE",
    XERROR_PARAM: "XERROR_PARAM",
    XERROR_SIZE: "XERROR_SIZE",
    XERROR_MEMORY: "XERROR_MEMORY",
    XERROR_HANDLE: "XERROR_HANDLE",
    XERROR_FUNC_TYPE: "XERROR_FUNC_TYPE",
    XERROR_COLOR_SPACE: "XERROR_COLOR_SPACE",
    XERROR_RUN: "XERROR_RUN",
}

COLOR_SPACE_YUV420P = 0
COLOR_SPACE_Y = 3

# Frame size limit of video_mode 1.
MAX_VIDEO_WIDTH = 1920
MAX_VIDEO_HEIGHT = 1200


class InstanceConfig(ctypes.Structure):
    _fields_ = [("stride", ctypes.c_int32 * 3), ("width", ctypes.c_int32 * 3), ("height", ctypes.c_int32 * 3)]


class FrameBuffer(ctypes.Structure):
    _fields_ = [
        ("color", ctypes.c_int32),
        ("ptr", ctypes.c_void_p * 3),
        ("stride", ctypes.c_int32 * 3),
        ("width", ctypes.c_int32 * 3),
        ("height", ctypes.c_int32 * 3),
    ]


class Rect(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int32), ("y", ctypes.c_int32), ("width", ctypes.c_int32), ("height", ctypes.c_int32)]


class ProcessParam(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int32),
        ("roi", Rect),
        ("video_mode", ctypes.c_int32),
        ("strength", ctypes.c_int32),
        ("option", ctypes.c_int32),
    ]


_EXPORTS = ("NORB_Init", "NORB_Process", "NORB_Release")


def _load():
    """libnorb: $NORB_LIBRARY, else the system's search (libnorb.so.1). A
    library without the three exports is not norb and is not used."""
    path = os.environ.get("NORB_LIBRARY")
    candidates = [path] if path else [ctypes.util.find_library("norb"), "libnorb.so.1", "libnorb.so"]
    errors = []
    for name in candidates:
        if not name:
            continue
        try:
            lib = ctypes.CDLL(name)
        except OSError as e:
            errors.append(str(e))
            continue
        missing = [export for export in _EXPORTS if not hasattr(lib, export)]
        if missing:
            errors.append("%s is not the norb library (it has no %s)" % (name, ", ".join(missing)))
            continue
        handle_p = ctypes.POINTER(ctypes.c_void_p)
        lib.NORB_Init.argtypes = [handle_p, ctypes.POINTER(InstanceConfig)]
        lib.NORB_Init.restype = ctypes.c_uint32
        lib.NORB_Process.argtypes = [ctypes.c_void_p, ctypes.POINTER(ProcessParam), ctypes.POINTER(FrameBuffer)]
        lib.NORB_Process.restype = ctypes.c_uint32
        lib.NORB_Release.argtypes = [handle_p]
        lib.NORB_Release.restype = ctypes.c_uint32
        return lib
    where = "NORB_LIBRARY=%s" % path if path else "set NORB_LIBRARY to the path of libnorb.so"
    raise OSError("cannot load the norb shared library (%s): %s" % (where, "; ".join(errors or ["not found"])))


_lib = None
_lib_lock = threading.Lock()  # threads opening their first instances load it once


def library():
    global _lib
    with _lib_lock:
        if _lib is None:
            _log.setup()
            _lib = _load()
    return _lib


class _Log:
    """The library's log file: $NORB_LOG_FILE when set, otherwise a temporary
    file for this process (removed at exit), so that no norb.log appears in the
    working directory. Set before the library is first used."""

    def __init__(self):
        self.path = None
        self._fd = None

    def setup(self):
        if self.path is not None:
            return
        path = os.environ.get("NORB_LOG_FILE")
        if not path:
            path = self._unnamed()
            if path is None:
                fd, path = tempfile.mkstemp(prefix="norb-log-", suffix=".log")
                os.close(fd)
                atexit.register(_remove, path)
            os.environ["NORB_LOG_FILE"] = path
        self.path = path

    def _unnamed(self):
        """A log with no name in the temporary folder (O_TMPFILE), which
        nothing can leave behind, named to the library as /proc/<pid>/fd/N
        (not /proc/self: a program this one starts inherits the variable);
        None where the system has no such files."""
        if not hasattr(os, "O_TMPFILE") or not os.path.isdir("/proc/self/fd"):
            return None
        try:
            self._fd = os.open(tempfile.gettempdir(), os.O_TMPFILE | os.O_RDWR | os.O_CLOEXEC, 0o600)
        except OSError:
            return None
        return "/proc/%d/fd/%d" % (os.getpid(), self._fd)

    def mark(self):
        """Where the next lines will start."""
        try:
            return os.path.getsize(self.path)
        except OSError:
            return 0

    def failed_checks(self, mark=0):
        """[(condition, function), ...] of the failed checks written after
        mark, in order. NORB_Init empties the file, so a file shorter than mark
        is read from its start."""
        try:
            with open(self.path, "rb") as f:
                data = f.read()
        except OSError:
            return []
        if len(data) < mark:
            mark = 0
        checks = []
        # Long-form lines: "[<time> level 1]:  \t(<condition>) in func (<function>), file (...), line (...) "
        for raw in data[mark:].splitlines():
            line = raw.decode("utf-8", "replace")
            if " level 1]:" not in line:
                continue
            start = line.find("\t(")
            func = line.rfind(") in func (")
            func_end = line.find("), file (", func) if func >= 0 else -1
            if start < 0 or func < start or func_end < 0:
                continue
            checks.append((line[start + 2:func], line[func + 11:func_end]))
        return checks


def _remove(path):
    try:
        os.remove(path)
    except OSError:
        pass


_log = _Log()


def log():
    return _log
