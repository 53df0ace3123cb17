"""YUV4MPEG2 files for quick scripts: 8-bit 4:2:0 (C420jpeg, C420mpeg2,
C420paldv, C420, or no C tag) and luma-only (Cmono), the colour formats the
norb tool takes."""

import itertools
import os
import re
import secrets
import stat
import sys

from ._closing import Closing
from ._np import need
from ._np import numpy as np

_MAX_HEADER_LINE = 4096
_MAX_FRAME_LINE = 1024
_MAX_DIMENSION = 1 << 16
_C420_TAGS = ("420jpeg", "420mpeg2", "420paldv", "420")
_DEEPER = re.compile(r"(?:.*p|mono)(\d+)$")  # 420p10, 444p12, mono16, ...


class Video:
    """Frames of a y4m file, each a (y, u, v) tuple of 2-D uint8 arrays
    (u and v None for a mono file). header is the file's header line, kept
    verbatim so that write_y4m writes size, rate, aspect and colour tags back."""

    def __init__(self, width, height, header=None, frames=None, mono=False):
        self.width = width
        self.height = height
        self.mono = mono
        self.header = header or "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 %s" % (width, height, "Cmono" if mono else "C420jpeg")
        self.frames = frames if frames is not None else []
        self.frame_params = [""] * len(self.frames)  # text after FRAME, per frame

    def __len__(self):
        return len(self.frames)

    def __iter__(self):
        return iter(self.frames)


def _size_tag(tag, what):
    text = tag[1:]
    if not text.isdigit() or not 0 < int(text) <= _MAX_DIMENSION:
        raise ValueError("y4m header: %s %s is not a positive number up to %d" % (what, tag, _MAX_DIMENSION))
    return int(text)


def _parse_header(line):
    """(width, height, mono) of a header line; ValueError for one this module
    cannot read as it is meant (another colour format or sample depth)."""
    if not line.startswith("YUV4MPEG2") or line[9:10] not in ("", " "):
        raise ValueError("not a YUV4MPEG2 file (header %r)" % line[:40])
    width = height = None
    mono = False
    for tag in line[9:].split():
        if tag[0] == "W":
            width = _size_tag(tag, "width")
        elif tag[0] == "H":
            height = _size_tag(tag, "height")
        elif tag[0] == "C":
            colour = tag[1:]
            if colour == "mono":
                mono = True
            elif colour in _C420_TAGS:
                mono = False
            else:
                deeper = _DEEPER.match(colour)
                depth = " (%s-bit samples; 8-bit video only)" % deeper.group(1) if deeper else ""
                raise ValueError("y4m colour format %s is not supported%s: give 8-bit 4:2:0 (C420jpeg, C420mpeg2, "
                                 "C420paldv, C420) or luma-only (Cmono) video (ffmpeg -pix_fmt yuv420p)"
                                 % (colour, depth))
    if width is None or height is None:
        raise ValueError("y4m header without a %s: %r" % ("width (W)" if width is None else "height (H)", line))
    return width, height, mono


def _plane_shapes(width, height, mono):
    """(rows, columns) of the planes of a frame; chroma rounds up."""
    luma = (height, width)
    return [luma] if mono else [luma] + [((height + 1) // 2, (width + 1) // 2)] * 2


class Y4mReader(Closing):
    """A y4m file read frame by frame: iterating gives (y, u, v) tuples of
    fresh 2-D uint8 arrays (u and v None for Cmono), each frame read from the
    file only when it is asked for, so that a clip of any length takes the
    memory of the frames kept. width, height, mono and header as in Video.
    A context manager; close() closes the file."""

    def __init__(self, path):
        need("norb.open_y4m")
        self.path = os.fspath(path)
        self._file = open(self.path, "rb")
        try:
            line = self._file.readline(_MAX_HEADER_LINE + 1)
            if not line.endswith(b"\n"):
                raise ValueError("%s: no y4m header line" % self.path)
            self.header = line[:-1].decode("ascii", "replace")
            self.width, self.height, self.mono = _parse_header(self.header)
        except BaseException:
            self._file.close()
            raise
        self._shapes = _plane_shapes(self.width, self.height, self.mono)
        self._offset = len(line)
        self._index = 0

    def close(self):
        self._file.close()

    def __iter__(self):
        for _, frame in self._frames():
            yield frame

    def _frames(self):
        """(text after FRAME, (y, u, v)) for each frame still in the file."""
        while True:
            line = self._file.readline(_MAX_FRAME_LINE + 1)
            if not line:
                return
            if not line.startswith(b"FRAME") or not line.endswith(b"\n"):
                raise ValueError("%s: bad FRAME line at byte %d" % (self.path, self._offset))
            self._offset += len(line)
            planes = []
            for shape in self._shapes:
                plane = np.empty(shape, np.uint8)
                if self._fill(plane) < plane.size:
                    raise ValueError("%s: frame %d is cut short" % (self.path, self._index))
                self._offset += plane.size
                planes.append(plane)
            self._index += 1
            planes += [None] * (3 - len(planes))
            yield line[5:-1].decode("ascii", "replace"), tuple(planes)

    def _fill(self, plane):
        view = memoryview(plane).cast("B")
        got = 0
        while got < len(view):
            n = self._file.readinto(view[got:])
            if not n:
                break
            got += n
        return got


def open_y4m(path):
    """A Y4mReader of the file: its frames one at a time."""
    return Y4mReader(path)


def read_y4m(path):
    """Reads a whole y4m file into a Video."""
    need("norb.read_y4m")
    with Y4mReader(path) as clip:
        video = Video(clip.width, clip.height, clip.header, [], clip.mono)
        for params, frame in clip._frames():
            video.frames.append(frame)
            video.frame_params.append(params)
    return video


def _checked_planes(frame, index, shapes):
    """The planes of one frame to write, after checking them against the
    header's shapes; ValueError naming the frame and plane otherwise."""
    try:
        planes = tuple(frame)
    except TypeError:
        planes = ()
    if len(planes) != 3:
        raise ValueError("write_y4m: frame %d is not a (y, u, v) tuple" % index)
    mono = len(shapes) == 1
    for name, plane in zip("yuv", planes):
        if name != "y" and mono:
            if plane is not None:
                raise ValueError("write_y4m: frame %d has a %s plane, and the header is luma-only (Cmono)"
                                 % (index, name))
            continue
        shape = shapes[0 if name == "y" else 1]
        if not isinstance(plane, np.ndarray):
            raise ValueError("write_y4m: frame %d plane %s must be a numpy array of uint8, got %s"
                             % (index, name, type(plane).__name__))
        if plane.dtype != np.uint8:
            raise ValueError("write_y4m: frame %d plane %s has dtype %s; y4m planes are uint8 (convert with "
                             "numpy.clip(plane, 0, 255).astype(numpy.uint8))" % (index, name, plane.dtype))
        if plane.shape != shape:
            raise ValueError("write_y4m: frame %d plane %s has shape %s; the header's frames need %s"
                             % (index, name, plane.shape, shape))
    return planes[:len(shapes)]


class _Output:
    """A file written under a temporary name beside it and renamed into
    place when the writing succeeds (the norb tool's rule), keeping the
    permission bits of the file it replaces: a link is followed to the file
    it names. "-" is standard output; a device, FIFO or pipe (/dev/stdout) is
    written directly."""

    def __init__(self, path):
        path = os.fspath(path)
        self.temp = None
        if path == "-":
            sys.stdout.flush()
            self.file = os.fdopen(os.dup(sys.stdout.fileno()), "wb")
            return
        try:
            existing = os.stat(path)  # through links: /dev/stdout names a pipe
        except OSError:
            existing = None
        if existing is not None and not stat.S_ISREG(existing.st_mode):
            self.file = open(path, "wb")
            return
        self.path = os.path.realpath(path) if os.path.islink(path) else path
        folder, name = os.path.split(self.path)
        while True:
            temp = os.path.join(folder, ".%s.norb-%s" % (name, secrets.token_hex(4)))
            try:
                # Mode 0666 less the umask, as a plain create gives.
                fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0), 0o666)
                break
            except FileExistsError:
                continue
        self.temp = temp
        try:
            if existing is not None:
                os.fchmod(fd, stat.S_IMODE(existing.st_mode))
        except BaseException:
            os.close(fd)
            os.unlink(temp)
            raise
        self.file = os.fdopen(fd, "wb")

    def __enter__(self):
        return self.file

    def __exit__(self, exc_type, exc, tb):
        try:
            self.file.close()
            if exc_type is None and self.temp is not None:
                os.replace(self.temp, self.path)
                self.temp = None
        finally:
            if self.temp is not None:
                os.unlink(self.temp)
        return False


def write_y4m(path, video, header=None):
    """Writes a Video, or frames ((y, u, v) tuples from any iterable: a list,
    a Y4mReader, Instance.stream()), to path. The header line is `header`,
    else the video's own, else one made from the first frame's size. Each
    frame is checked against the header's sizes (uint8 planes of the right
    shapes, no chroma for Cmono) as it is written; the file takes the name
    only once every frame is written, so a refused frame or a failed write
    leaves an existing file of that name as it was, and a file replaced
    keeps its permission bits. "-" writes to standard output; a device, FIFO
    or pipe (such as /dev/stdout) is written directly."""
    need("norb.write_y4m")
    if isinstance(video, Video):
        frames, params = iter(video.frames), video.frame_params
        header = header or video.header
    else:
        frames, params = iter(video), ()
        header = header or getattr(video, "header", None)
    first = next(frames, None)
    if first is not None:
        frames = itertools.chain([first], frames)
    if header is None:
        if first is None:
            raise ValueError("write_y4m: no frames and no header")
        y0 = _checked_luma(first)
        header = Video(y0.shape[1], y0.shape[0], mono=tuple(first)[1] is None).header
    if "\n" in header:
        raise ValueError("write_y4m: the header is one line, got %r" % header)
    shapes = _plane_shapes(*_parse_header(header))
    with _Output(path) as f:
        f.write(header.encode("ascii") + b"\n")
        for i, frame in enumerate(frames):
            planes = _checked_planes(frame, i, shapes)
            f.write(b"FRAME" + (params[i] if i < len(params) else "").encode("ascii") + b"\n")
            for plane in planes:
                f.write(np.ascontiguousarray(plane).data)


def _checked_luma(frame):
    """The y plane of a frame that the header is to be made from."""
    y = tuple(frame)[0] if isinstance(frame, (tuple, list)) and len(frame) == 3 else None
    if not isinstance(y, np.ndarray) or y.ndim != 2:
        raise ValueError("write_y4m: frame 0 is not a (y, u, v) tuple of 2-D numpy arrays")
    return y
