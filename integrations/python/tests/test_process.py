"""Instance.process on numpy planes, checked against the norb tool (the
library driven directly) on real footage."""
import os
import unittest

import numpy as np

import norb
import support

# (function, tool arguments, process() arguments); per-frame settings only,
# so that every frame stands alone in both.
CASES = [
    ("dehaze", ["--documented"], {"strength": 2, "option": 1}),
    ("dehaze", ["--strength", "5", "--saturation", "1", "--roi", "32,16,96,64", "--documented"],
     {"strength": 5, "option": 1, "roi": (32, 16, 96, 64)}),
    ("denoise", ["--spatial", "--documented"], {"option": 1}),
    ("denoise", ["--spatial", "--strength", "5"], {"strength": 5}),
    ("wb", [], {}),
    ("wb", ["--documented"], {"option": 0}),
    ("lowlight", ["--strength", "-10", "--documented"], {"strength": -10, "option": 0}),
    ("hdr", ["--per-frame", "--style", "always", "--strength", "2"], {"strength": 2, "option": 1}),
]


@unittest.skipUnless(support.TOOL, "the norb tool is not built")
class ProcessMatchesTheTool(unittest.TestCase):
    def test_every_function_on_real_clips(self):
        for clip in ("tree-320x240-2f.y4m", "building-320x240.y4m"):
            source = norb.read_y4m(support.data(clip))
            for function, tool_args, kwargs in CASES:
                with self.subTest(clip=clip, function=function, args=tool_args):
                    with support.ScratchDir() as scratch:
                        out = os.path.join(scratch, "out.y4m")
                        status, err = support.run_tool([function, "-q"] + tool_args + [support.data(clip), out])
                        self.assertEqual(status, 0, err)
                        expected = norb.read_y4m(out)
                    video = norb.read_y4m(support.data(clip))
                    with norb.Instance(video.width, video.height) as inst:
                        for y, u, v in video:
                            inst.process(function, y, u, v, **kwargs)
                    for i, (got, want) in enumerate(zip(video.frames, expected.frames)):
                        for name, a, b in zip("yuv", got, want):
                            self.assertTrue(np.array_equal(a, b), "frame %d plane %s differs" % (i, name))
                    self.assertEqual(len(video), len(expected))
                    # Neither clip has a cast: the steady white balance leaves both.
                    neutral = function == "wb" and not tool_args
                    if (function != "hdr" or clip != "building-320x240.y4m") and not neutral:
                        changed = any(not np.array_equal(a, b) for f, g in zip(video, source) for a, b in zip(f, g))
                        self.assertTrue(changed, "%s left the frames as they were" % function)


def clip_frame():
    y, u, v = norb.read_y4m(support.data("tree-320x240-2f.y4m")).frames[0]
    return y, u, v


def unaligned_copy(plane, offset):
    """The plane in fresh memory starting `offset` bytes past a 16-byte boundary."""
    rows, cols = plane.shape
    raw = np.empty(rows * cols + 64, np.uint8)
    start = (-raw.ctypes.data) % 16 + offset
    out = raw[start:start + rows * cols].reshape(rows, cols)
    out[...] = plane
    return out


class AlignedCopyFallback(unittest.TestCase):
    """Planes off 16-byte boundaries or with padded rows are processed through
    an aligned copy: same result as contiguous aligned planes."""

    def reference(self, function, **kwargs):
        y, u, v = clip_frame()
        with norb.Instance(320, 240) as inst:
            inst.process(function, y, u, v, **kwargs)
        return y, u, v

    def test_unaligned_planes(self):
        for function in ("dehaze", "lowlight", "wb", "hdr"):
            with self.subTest(function=function):
                y, u, v = (unaligned_copy(p, 3) for p in clip_frame())
                self.assertNotEqual(y.ctypes.data % 16, 0)
                with norb.Instance(320, 240) as inst:
                    inst.process(function, y, u, v)
                for got, want in zip((y, u, v), self.reference(function)):
                    self.assertTrue(np.array_equal(got, want))

    def test_padded_rows_keep_their_padding(self):
        planes = clip_frame()
        wide = [np.full((p.shape[0], p.shape[1] + 24), 0x5A, np.uint8) for p in planes]
        views = [w[:, 8:8 + p.shape[1]] for w, p in zip(wide, planes)]
        for view, plane in zip(views, planes):
            view[...] = plane
        with norb.Instance(320, 240) as inst:
            inst.process("dehaze", *views)
        for got, want in zip(views, self.reference("dehaze")):
            self.assertTrue(np.array_equal(got, want))
        for w, p in zip(wide, planes):
            self.assertTrue((w[:, :8] == 0x5A).all() and (w[:, 8 + p.shape[1]:] == 0x5A).all())


class LumaOnly(unittest.TestCase):
    def test_hdr_takes_luma_only(self):
        y, _, _ = clip_frame()
        y = y // 4  # a dark scene
        before = y.copy()
        with norb.Instance(320, 240) as inst:
            inst.process("hdr", y)
        self.assertFalse(np.array_equal(y, before))

    def test_other_functions_get_neutral_chroma(self):
        y, _, _ = clip_frame()
        expected = y.copy()
        u = np.full((120, 160), 128, np.uint8)
        with norb.Instance(320, 240) as inst:
            inst.process("dehaze", expected, u, u.copy())
            inst.process("dehaze", y)
        self.assertTrue(np.array_equal(y, expected))


class InstanceLifecycle(unittest.TestCase):
    def test_context_manager_closes(self):
        y, u, v = clip_frame()
        with norb.Instance(320, 240) as inst:
            inst.process("wb", y, u, v)
        self.assertTrue(inst.closed)
        with self.assertRaisesRegex(ValueError, "closed"):
            inst.process("wb", y, u, v)
        inst.close()  # again: nothing

    def test_function_by_constant(self):
        a = clip_frame()
        b = tuple(p.copy() for p in a)
        with norb.Instance(320, 240) as inst:
            inst.process("wb", *a)
            inst.process(norb.WB, *b)
        for p, q in zip(a, b):
            self.assertTrue(np.array_equal(p, q))


if __name__ == "__main__":
    unittest.main()
