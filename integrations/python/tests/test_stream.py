"""Instance.stream: one enhanced frame per input, in order, byte for byte
what the norb tool writes, the temporal denoise realigned by the delay the
library reports (one call for the documented modes, two for the own mode)."""
import os
import unittest

import numpy as np

import norb
import support


def smoothed(y):
    """Two passes of a rounded 3x3 box mean inside the border: real footage
    below the temporal denoise's noise floor (its level is 0)."""
    p = y.astype(np.int32)
    for _ in range(2):
        window = sum(p[1 + dr:p.shape[0] - 1 + dr, 1 + dc:p.shape[1] - 1 + dc] for dr in (-1, 0, 1) for dc in (-1, 0, 1))
        p = p.copy()
        p[1:-1, 1:-1] = (window + 4) // 9
    return p.astype(np.uint8)


def pattern_frames(pattern, scale=1, mono=False):
    """A stream from real footage: the two frames of the tree clip in turn,
    each plane repeated into scale x scale pixels, with the luma of each
    letter of the pattern: 'c' smoothed (noise level 0), a digit d smoothed
    with Gaussian noise of deviation d added (fixed seed). The noise level
    is d at 320x240 (3 stays at the floor, 4 is above it) and 3d at 640x480
    (the size multiplier 480 // 288 + 640 // 352 + 1)."""
    source = norb.read_y4m(support.data("tree-320x240-2f.y4m"))
    rng = np.random.default_rng(17)
    frames = []
    for i, letter in enumerate(pattern):
        y, u, v = (np.repeat(np.repeat(p, scale, 0), scale, 1) for p in source.frames[i % len(source)])
        y = smoothed(y)
        if letter != "c":
            y = np.clip(y + np.rint(rng.normal(0.0, float(letter), y.shape)), 0, 255).astype(np.uint8)
        frames.append((y, None, None) if mono else (y, u, v))
    return frames


def through_stream(inst, source, out, function, **settings):
    with norb.open_y4m(source) as clip:
        norb.write_y4m(out, inst.stream(function, clip, **settings), header=clip.header)


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


@unittest.skipUnless(support.TOOL, "the norb tool is not built")
class TemporalDenoiseMatchesTheTool(unittest.TestCase):
    """The documented ghost-free mode (option 1), one call late while the
    stream is noisy."""
    # (name, pattern, letters above the noise floor, scale, tool arguments,
    # stream() settings, luma only)
    CASES = [
        ("noisy and clean in turn", "cc444cc44c4c", "4", 1, [], {}, False),
        ("noisy from the start", "4cc4444cc44", "4", 1, [], {}, False),
        ("noise at the floor and just above", "43434334", "4", 1, [], {}, False),
        ("one noisy frame", "4", "4", 1, [], {}, False),
        ("two noisy frames", "44", "4", 1, [], {}, False),
        ("clean then noisy", "c4", "4", 1, [], {}, False),
        ("strength and region", "c444c4", "4", 1,
         ["--strength", "5", "--roi", "32,16,160,128"], {"strength": 5, "roi": (32, 16, 160, 128)}, False),
        ("luma only", "c44c4", "4", 1, [], {}, True),
        ("size multiplier", "c2121c2", "2", 2, [], {}, False),
    ]

    def test_stream_writes_the_tools_bytes(self):
        for name, pattern, noisy, scale, tool_args, settings, mono in self.CASES:
            with self.subTest(name), support.ScratchDir() as scratch:
                source = os.path.join(scratch, "in.y4m")
                frames = pattern_frames(pattern, scale, mono)
                norb.write_y4m(source, frames)
                tool_out = os.path.join(scratch, "tool.y4m")
                status, text = support.run_tool(["denoise", "-q", "--documented"] + tool_args + [source, tool_out])
                self.assertEqual(status, 0, text)
                ours = os.path.join(scratch, "ours.y4m")
                with norb.Instance(320 * scale, 240 * scale) as inst:
                    through_stream(inst, source, ours, "denoise", option=1, **settings)
                self.assertEqual(file_bytes(ours), file_bytes(tool_out))
                # The fixture switches: from the second frame on, exactly the
                # frames above the noise floor come out filtered.
                written = norb.read_y4m(ours).frames
                self.assertEqual(len(written), len(frames))
                for i, (letter, got, given) in enumerate(zip(pattern, written, frames)):
                    self.assertEqual(not np.array_equal(got[0], given[0]), i >= 1 and letter in noisy, "frame %d" % i)

    def test_every_stream_starts_afresh(self):
        with support.ScratchDir() as scratch:
            source = os.path.join(scratch, "in.y4m")
            frames = pattern_frames("4c444c4")
            norb.write_y4m(source, frames)
            tool_out = os.path.join(scratch, "tool.y4m")
            status, text = support.run_tool(["denoise", "-q", source, tool_out])
            self.assertEqual(status, 0, text)
            with norb.Instance(320, 240) as inst:
                for y, u, v in frames[:4]:  # a temporal history before the streams
                    inst.process("denoise", y.copy(), u.copy(), v.copy(), video_mode=1)
                for run in range(2):
                    with self.subTest(run=run):
                        ours = os.path.join(scratch, "ours%d.y4m" % run)
                        through_stream(inst, source, ours, "denoise")
                        self.assertEqual(file_bytes(ours), file_bytes(tool_out))


def own_mode_by_hand(frames, **settings):
    """norb's own denoise mode through process() alone: the frames, then the
    last one twice more; call k hands back frame k - 2 (its delay of 2).
    Returns those frames and the delay each call reported."""
    calls = [tuple(None if p is None else p.copy() for p in f) for f in frames]
    calls += [tuple(None if p is None else p.copy() for p in frames[-1]) for _ in range(2)]
    height, width = frames[0][0].shape
    delays = []
    with norb.Instance(width, height) as inst:
        for y, u, v in calls:
            inst.process("denoise", y, u, v, option=OWN, video_mode=1, **settings)
            delays.append(inst._last_delay())
    return calls[2:], delays


OWN = 65536  # NORB_MODE_OWN


class OwnDenoiseIsRealignedByItsDelay(unittest.TestCase):
    """The own mode hands frames back 2 calls late: stream() puts each back in
    its place and repeats the last frame twice at the end, as the tool does."""
    # (name, pattern, scale, stream() settings, luma only, y4m tags)
    CASES = [
        ("noisy and clean in turn", "cc888cc88c8c", 1, {}, False, ""),
        ("one frame", "8", 1, {}, False, ""),
        ("two frames", "88", 1, {}, False, ""),
        ("three frames", "8c8", 1, {}, False, ""),
        ("strength and region", "c888c8", 1, {"strength": 4, "roi": (32, 16, 160, 128)}, False, ""),
        ("luma only", "c88c8", 1, {}, True, ""),
        ("full range from the y4m header", "8c88c8", 1, {}, False, " XCOLORRANGE=FULL"),
    ]

    def test_stream_hands_back_each_frame_in_its_place(self):
        for name, pattern, scale, settings, mono, tags in self.CASES:
            with self.subTest(name), support.ScratchDir() as scratch:
                frames = pattern_frames(pattern, scale, mono)
                source = os.path.join(scratch, "in.y4m")
                header = norb.Video(320 * scale, 240 * scale, mono=mono).header + tags
                norb.write_y4m(source, frames, header=header)
                with norb.open_y4m(source) as clip, norb.Instance(clip.width, clip.height) as inst:
                    got = [tuple(None if p is None else p.copy() for p in f)
                           for f in inst.stream("denoise", clip, option=OWN, **settings)]
                expected, delays = own_mode_by_hand(frames, full_range=bool(tags), **settings)
                self.assertEqual(delays[2:], [2] * len(frames))
                self.assertEqual(len(got), len(frames))
                for i, (a, b, given) in enumerate(zip(got, expected, frames)):
                    for plane, (pa, pb) in enumerate(zip(a, b)):
                        if pa is not None:
                            np.testing.assert_array_equal(pa, pb, "frame %d plane %d" % (i, plane))
                    self.assertFalse(np.array_equal(a[0], given[0]), "frame %d left as it was" % i)
                if tags:
                    limited, _ = own_mode_by_hand(frames)
                    self.assertFalse(all(np.array_equal(a[0], b[0]) for a, b in zip(got, limited)),
                                     "the header's range makes no difference")

    def test_the_default_is_the_own_mode(self):
        self.assertEqual(norb.FUNCTIONS["denoise"].option_default, OWN)
        frames = pattern_frames("c88c8")
        runs = []
        for settings in ({}, {"option": OWN}):
            copies = [tuple(p.copy() for p in f) for f in frames]
            with norb.Instance(320, 240) as inst:
                runs.append([f[0].copy() for f in inst.stream("denoise", copies, **settings)])
        for i, (a, b) in enumerate(zip(*runs)):
            np.testing.assert_array_equal(a, b, "frame %d" % i)

    @unittest.skipUnless(support.TOOL, "the norb tool is not built")
    def test_stream_writes_the_tools_bytes(self):
        with support.ScratchDir() as scratch:
            source = os.path.join(scratch, "in.y4m")
            header = norb.Video(320, 240).header + " XCOLORRANGE=FULL"
            norb.write_y4m(source, pattern_frames("c88c8"), header=header)
            tool_out = os.path.join(scratch, "tool.y4m")
            status, text = support.run_tool(["denoise", "-q", "--option", str(OWN), source, tool_out])
            self.assertEqual(status, 0, text)
            ours = os.path.join(scratch, "ours.y4m")
            with norb.Instance(320, 240) as inst:
                through_stream(inst, source, ours, "denoise", option=OWN)
            self.assertEqual(file_bytes(ours), file_bytes(tool_out))


@unittest.skipUnless(support.TOOL, "the norb tool is not built")
class OtherStreamsMatchTheTool(unittest.TestCase):
    # (function, tool arguments, stream() settings): the tool's stream
    # defaults (HDR temporal) and per-frame runs
    CASES = [
        ("hdr", [], {}),
        ("hdr", ["--per-frame"], {"video_mode": 0}),
        ("denoise", ["--spatial"], {"video_mode": 0}),
        ("dehaze", ["--strength", "5"], {"strength": 5}),
    ]

    def test_stream_writes_the_tools_bytes(self):
        with support.ScratchDir() as scratch:
            source = os.path.join(scratch, "in.y4m")
            norb.write_y4m(source, pattern_frames("c4c4"))
            for function, tool_args, settings in self.CASES:
                with self.subTest(function=function, args=tool_args):
                    tool_out = os.path.join(scratch, "tool.y4m")
                    status, text = support.run_tool([function, "-q"] + tool_args + [source, tool_out])
                    self.assertEqual(status, 0, text)
                    ours = os.path.join(scratch, "ours.y4m")
                    with norb.Instance(320, 240) as inst:
                        through_stream(inst, source, ours, function, **settings)
                    self.assertEqual(file_bytes(ours), file_bytes(tool_out))


class StreamSettings(unittest.TestCase):
    def test_bad_settings_raise_when_stream_is_called(self):
        with norb.Instance(320, 240) as inst:
            for settings in ({"strength": 2 ** 32}, {"roi": (0, 0, 10)}, {"option": 1.5}):
                with self.subTest(settings):
                    with self.assertRaises(ValueError):
                        inst.stream("denoise", iter(()), **settings)

    def test_a_frame_reusing_the_held_frames_arrays_is_refused(self):
        y, u, v = pattern_frames("4")[0]
        with norb.Instance(320, 240) as inst:
            frames = inst.stream("denoise", iter([(y, u, v), (y, u, v)]))
            with self.assertRaisesRegex(ValueError, "frame 1 shares memory with frame 0"):
                next(frames)

    def test_a_video_is_enhanced_in_place(self):
        video = norb.read_y4m(support.data("tree-320x240-2f.y4m"))
        before = [tuple(p.copy() for p in f) for f in video]
        with norb.Instance(320, 240) as inst:
            out = list(inst.stream("dehaze", video))
        self.assertEqual(len(out), 2)
        for got, frame, old in zip(out, video.frames, before):
            self.assertIs(got, frame)
            self.assertFalse(np.array_equal(frame[0], old[0]))


if __name__ == "__main__":
    unittest.main()
