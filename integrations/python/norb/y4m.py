"""YUV4MPEG2 files for quick scripts: 4:2:0 (any C420 tag) and mono."""

import numpy as np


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


def _parse_header(line):
    tags = line.split(" ")
    if tags[0] != "YUV4MPEG2":
        raise ValueError("not a YUV4MPEG2 file (header %r)" % line[:40])
    width = height = None
    mono = False
    for tag in tags[1:]:
        if tag.startswith("W"):
            width = int(tag[1:])
        elif tag.startswith("H"):
            height = int(tag[1:])
        elif tag.startswith("C"):
            if tag == "Cmono":
                mono = True
            elif not tag.startswith("C420"):
                raise ValueError("y4m colour format %s is not supported: give 4:2:0 (C420...) or Cmono" % tag[1:])
    if not width or not height or width <= 0 or height <= 0:
        raise ValueError("y4m header without a valid size: %r" % line)
    return width, height, mono


def read_y4m(path):
    """Reads a whole y4m file into a Video."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.find(b"\n")
    if end < 0:
        raise ValueError("%s: no y4m header line" % path)
    header = data[:end].decode("ascii", "replace")
    width, height, mono = _parse_header(header)
    cw, ch = (width + 1) // 2, (height + 1) // 2
    luma = width * height
    chroma = 0 if mono else cw * ch
    video = Video(width, height, header, [], mono)
    pos = end + 1
    while pos < len(data):
        line_end = data.find(b"\n", pos)
        if line_end < 0 or not data.startswith(b"FRAME", pos):
            raise ValueError("%s: bad FRAME line at byte %d" % (path, pos))
        params = data[pos + 5:line_end].decode("ascii", "replace")
        pos = line_end + 1
        if pos + luma + 2 * chroma > len(data):
            raise ValueError("%s: frame %d is cut short" % (path, len(video.frames)))
        y = np.frombuffer(data, np.uint8, luma, pos).reshape(height, width).copy()
        pos += luma
        if mono:
            u = v = None
        else:
            u = np.frombuffer(data, np.uint8, chroma, pos).reshape(ch, cw).copy()
            v = np.frombuffer(data, np.uint8, chroma, pos + chroma).reshape(ch, cw).copy()
            pos += 2 * chroma
        video.frames.append((y, u, v))
        video.frame_params.append(params)
    return video


def write_y4m(path, video, header=None):
    """Writes a Video (or a list of (y, u, v) frames with a header line, or
    with the size taken from the first frame) to path."""
    if isinstance(video, Video):
        frames, params = video.frames, video.frame_params
        header = header or video.header
    else:
        frames = list(video)
        params = [""] * len(frames)
        if header is None:
            if not frames:
                raise ValueError("write_y4m: no frames and no header")
            y0, u0, _ = frames[0]
            header = Video(y0.shape[1], y0.shape[0], mono=u0 is None).header
    with open(path, "wb") as f:
        f.write(header.encode("ascii") + b"\n")
        for i, (y, u, v) in enumerate(frames):
            f.write(b"FRAME" + (params[i] if i < len(params) else "").encode("ascii") + b"\n")
            for plane in (y, u, v):
                if plane is not None:
                    f.write(np.ascontiguousarray(plane, dtype=np.uint8).tobytes())
