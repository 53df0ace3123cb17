"""The shared library through ctypes: records, the three functions, the
extension exports of norb_ext.h (the functions' table, the last call's
report, the log-line reader) and the log."""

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


class CallReport(ctypes.Structure):
    _fields_ = [("delay", ctypes.c_int32), ("acted", ctypes.c_int32), ("mean_before", ctypes.c_int32),
                ("mean_after", ctypes.c_int32)]


class Setting(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("help", ctypes.c_char_p), ("function", ctypes.c_int32),
                ("field", ctypes.c_int32), ("kind", ctypes.c_int32), ("default_value", ctypes.c_int32),
                ("min", ctypes.c_int32), ("max", ctypes.c_int32)]


class Function(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("title", ctypes.c_char_p), ("type", ctypes.c_int32),
                ("width_multiple", ctypes.c_int32), ("takes_mono", ctypes.c_int32),
                ("mono_native", ctypes.c_int32), ("region_multiple", ctypes.c_int32)]


class LogLine(ctypes.Structure):
    _fields_ = [("level", ctypes.c_int32), ("failed_check", ctypes.c_int32), ("text_offset", ctypes.c_int32),
                ("text_size", ctypes.c_int32), ("function_offset", ctypes.c_int32),
                ("function_size", ctypes.c_int32), ("line", ctypes.c_int32)]


FIELD_STRENGTH, FIELD_OPTION = 0, 1
KIND_NUMBER, KIND_CONSTANT = 0, 1

_EXPORTS = ("NORB_Init", "NORB_Process", "NORB_Release")
# The extension exports (include/norb_ext.h): name, result, arguments.
_EXTENSIONS = (
    ("NORBX_LastCall", ctypes.c_uint32, [ctypes.c_void_p, ctypes.POINTER(CallReport)]),
    ("NORBX_MaxDelay", ctypes.c_int32, [ctypes.POINTER(ProcessParam)]),
    ("NORBX_SettingCount", ctypes.c_int32, []),
    ("NORBX_SettingAt", ctypes.c_uint32, [ctypes.c_int32, ctypes.POINTER(Setting)]),
    ("NORBX_FunctionCount", ctypes.c_int32, []),
    ("NORBX_FunctionAt", ctypes.c_uint32, [ctypes.c_int32, ctypes.POINTER(Function)]),
    ("NORBX_VideoMode", ctypes.c_int32, [ctypes.c_int32] * 5),
    ("NORBX_OptionWithFacts", ctypes.c_int32, [ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]),
    ("NORBX_ParseLogLine", ctypes.c_uint32, [ctypes.c_char_p, ctypes.c_int32, ctypes.POINTER(LogLine)]),
)


def _load():
    """libnorb: $NORB_LIBRARY, else the system's search (libnorb.so.1). A
    library without the three exports and the extension exports is not norb
    (or not one this module can use) and is not used."""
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
        missing = [export for export in _EXPORTS + tuple(e[0] for e in _EXTENSIONS) if not hasattr(lib, export)]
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
        for name_, restype, argtypes in _EXTENSIONS:
            getattr(lib, name_).restype = restype
            getattr(lib, name_).argtypes = argtypes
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
        for raw in data[mark:].splitlines():
            parsed = parse_log_line(raw)
            if parsed is not None and parsed[0]:
                checks.append(parsed[1:])
        return checks


def _remove(path):
    try:
        os.remove(path)
    except OSError:
        pass


_log = _Log()


def log():
    return _log


def parse_log_line(raw):
    """(failed_check, text, function) of one line of the library's log
    (bytes, without its newline), as the library reads it; None for another
    line."""
    out = LogLine()
    if not library().NORBX_ParseLogLine(raw, len(raw), ctypes.byref(out)):
        return None
    text = raw[out.text_offset:out.text_offset + out.text_size].decode("utf-8", "replace")
    function = None
    if out.function_offset >= 0:
        function = raw[out.function_offset:out.function_offset + out.function_size].decode("utf-8", "replace")
    return bool(out.failed_check), text, function


def _table(count, row_at, record):
    lib = library()
    rows = []
    for i in range(getattr(lib, count)()):
        row = record()
        getattr(lib, row_at)(i, ctypes.byref(row))
        rows.append(row)
    return rows


def functions():
    """The library's table of functions: [Function, ...] in type order."""
    return _table("NORBX_FunctionCount", "NORBX_FunctionAt", Function)


def settings():
    """The library's table of settings: [Setting, ...], functions in type order."""
    return _table("NORBX_SettingCount", "NORBX_SettingAt", Setting)
