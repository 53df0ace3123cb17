"""read_y4m / open_y4m / write_y4m on real files: round trips, headers
they cannot honour, frames read one at a time, and writes that never leave
a destination half-written."""
import os
import stat
import subprocess
import sys
import tracemalloc
import unittest

import numpy as np

import norb
import support


class Y4m(unittest.TestCase):
    def test_round_trip_is_byte_exact(self):
        for clip in ("tree-320x240-2f.y4m", "fruits-176x144.y4m"):
            with self.subTest(clip):
                video = norb.read_y4m(support.data(clip))
                self.assertEqual(video.frames[0][0].shape, (video.height, video.width))
                with support.ScratchDir() as scratch:
                    out = os.path.join(scratch, "out.y4m")
                    norb.write_y4m(out, video)
                    with open(out, "rb") as a, open(support.data(clip), "rb") as b:
                        self.assertEqual(a.read(), b.read())

    def test_frames_without_header_and_mono(self):
        y = np.arange(176 * 144, dtype=np.uint32).astype(np.uint8).reshape(144, 176)
        with support.ScratchDir() as scratch:
            out = os.path.join(scratch, "mono.y4m")
            norb.write_y4m(out, [(y, None, None), (y[::-1].copy(), None, None)])
            video = norb.read_y4m(out)
        self.assertTrue(video.mono)
        self.assertEqual(len(video), 2)
        self.assertTrue(np.array_equal(video.frames[1][0], y[::-1]))
        self.assertIsNone(video.frames[0][1])

    def test_bad_files(self):
        cases = [
            (b"RIFF....\n", "not a YUV4MPEG2 file"),
            (b"YUV4MPEG2 W16 H16 C444\nFRAME\n", "colour format 444 is not supported"),
            (b"YUV4MPEG2 W16 H16\nFRAME\n" + b"\0" * 100, "cut short"),
            (b"YUV4MPEG2 W16 H16 C420p10\nFRAME\n" + b"\0" * 768, r"colour format 420p10 is not supported \(10-bit"),
            (b"YUV4MPEG2 W16 H16 Cmono16\nFRAME\n" + b"\0" * 512, r"colour format mono16 is not supported \(16-bit"),
            (b"YUV4MPEG2 W16 H16 C422\nFRAME\n" + b"\0" * 512, "colour format 422 is not supported"),
            (b"YUV4MPEG2 W16 H16 C420pal\nFRAME\n" + b"\0" * 384, "colour format 420pal is not supported"),
            (b"YUV4MPEG2 W0 H16\nFRAME\n", "width W0 is not a positive number"),
            (b"YUV4MPEG2 W16 Hx\nFRAME\n", "height Hx is not a positive number"),
            (b"YUV4MPEG2 W16\nFRAME\n", r"without a height \(H\)"),
            (b"YUV4MPEG2 W16 H16\nFRAMX\n" + b"\0" * 384, "bad FRAME line at byte 18"),
        ]
        with support.ScratchDir() as scratch:
            for data, message in cases:
                with self.subTest(message):
                    path = os.path.join(scratch, "bad.y4m")
                    with open(path, "wb") as f:
                        f.write(data)
                    with self.assertRaisesRegex(ValueError, message):
                        norb.read_y4m(path)

    def test_colour_tags_the_tool_takes(self):
        payload = bytes(range(256)) + bytes(128)  # one 16x16 4:2:0 frame
        cases = [("C420jpeg", False), ("C420mpeg2", False), ("C420paldv", False), ("C420", False), ("", False),
                 ("Cmono", True)]
        with support.ScratchDir() as scratch:
            for tag, mono in cases:
                with self.subTest(tag):
                    path = os.path.join(scratch, "in.y4m")
                    with open(path, "wb") as f:
                        f.write(("YUV4MPEG2 W16 H16 F25:1 %s\nFRAME\n" % tag).encode() + payload[:256 if mono else 384])
                    video = norb.read_y4m(path)
                    self.assertEqual((video.mono, len(video)), (mono, 1))
                    self.assertEqual(video.frames[0][0].tobytes(), payload[:256])


class FrameByFrame(unittest.TestCase):
    def test_a_reader_holds_one_frame_at_a_time(self):
        source = norb.read_y4m(support.data("tree-320x240-2f.y4m"))
        frame_bytes = sum(p.nbytes for p in source.frames[0])
        with support.ScratchDir() as scratch:
            path = os.path.join(scratch, "long.y4m")
            norb.write_y4m(path, [source.frames[i % 2] for i in range(60)], header=source.header)
            tracemalloc.start()
            try:
                with norb.open_y4m(path) as clip:
                    self.assertEqual((clip.width, clip.height, clip.mono, clip.header),
                                     (320, 240, False, source.header))
                    count = 0
                    for i, frame in enumerate(clip):
                        for got, want in zip(frame, source.frames[i % 2]):
                            self.assertTrue(np.array_equal(got, want))
                        count += 1
                    del frame
                _, peak = tracemalloc.get_traced_memory()
            finally:
                tracemalloc.stop()
        self.assertEqual(count, 60)
        self.assertLess(peak, 4 * frame_bytes)  # the whole file is 60 frames


class SafeWrites(unittest.TestCase):
    def frames(self):
        return norb.read_y4m(support.data("fruits-176x144.y4m")).frames * 2

    def test_a_refused_frame_leaves_the_destination_as_it_was(self):
        y, u, v = self.frames()[0]
        mono_header = "YUV4MPEG2 W176 H144 F25:1 Ip A1:1 Cmono"

        def then_bad(bad):
            yield (y, u, v)
            yield bad

        cases = [
            ("float planes", [(y + 300.7, u, v)], None, "plane y has dtype float64"),
            ("16-bit planes", [(y, u.astype(np.uint16), v)], None, "plane u has dtype uint16"),
            ("short chroma", [(y, u[:-1], v)], None, r"plane u has shape \(71, 88\); the header's frames need \(72, 88\)"),
            ("no chroma in a 4:2:0 file", [(y, None, None)], "YUV4MPEG2 W176 H144 C420jpeg", "plane u must be a numpy array"),
            ("chroma in a mono file", [(y, u, v)], mono_header, "frame 0 has a u plane"),
            ("another size", [(y, u, v)], "YUV4MPEG2 W160 H144", r"plane y has shape \(144, 176\)"),
            ("second frame bad", then_bad((y[:, :100], u, v)), None, r"frame 1 plane y has shape \(144, 100\)"),
            ("a header it cannot honour", [(y, u, v)], "YUV4MPEG2 W176 H144 C420p10", "420p10 is not supported"),
        ]
        with support.ScratchDir() as scratch:
            out = os.path.join(scratch, "out.y4m")
            for name, frames, header, message in cases:
                with self.subTest(name):
                    with open(out, "wb") as f:
                        f.write(b"the user's file")
                    with self.assertRaisesRegex(ValueError, message):
                        norb.write_y4m(out, frames, header=header)
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), b"the user's file")
                    self.assertEqual(os.listdir(scratch), ["out.y4m"])

    def test_a_write_replaces_the_file_at_the_end(self):
        frames = self.frames()
        umask = os.umask(0)
        os.umask(umask)
        with support.ScratchDir() as scratch:
            target = os.path.join(scratch, "target.y4m")
            link = os.path.join(scratch, "link.y4m")
            with open(target, "wb") as f:
                f.write(b"old")
            os.symlink("target.y4m", link)
            cases = [("a new file", os.path.join(scratch, "new.y4m"), None),
                     ("over a file", target, None),
                     ("through a link", link, target)]
            for name, path, written in cases:
                with self.subTest(name):
                    norb.write_y4m(path, frames)
                    video = norb.read_y4m(written or path)
                    self.assertEqual(len(video), 2)
                    self.assertTrue(np.array_equal(video.frames[1][2], frames[1][2]))
                    self.assertEqual(stat.S_IMODE(os.stat(written or path).st_mode), 0o666 & ~umask)
            self.assertTrue(os.path.islink(link))
            self.assertEqual(sorted(os.listdir(scratch)), ["link.y4m", "new.y4m", "target.y4m"])

    def test_a_write_over_a_file_keeps_its_permission_bits(self):
        frames = self.frames()
        with support.ScratchDir() as scratch:
            for mode in (0o600, 0o640, 0o755):
                with self.subTest(mode=oct(mode)):
                    path = os.path.join(scratch, "private.y4m")
                    with open(path, "wb") as f:
                        f.write(b"old")
                    os.chmod(path, mode)
                    norb.write_y4m(path, frames)
                    self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode)
                    self.assertEqual(len(norb.read_y4m(path)), 2)

    def test_standard_output_and_pipes_are_written_directly(self):
        source = support.data("fruits-176x144.y4m")
        with open(source, "rb") as f:
            expected = f.read()
        code = "import sys, norb; norb.write_y4m(sys.argv[1], norb.read_y4m(%r))" % source
        for target in ("-", "/dev/stdout", "/proc/self/fd/1"):
            with self.subTest(target), support.ScratchDir() as scratch:
                done = subprocess.run([sys.executable, "-c", code, target], cwd=scratch, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(done.returncode, 0, done.stderr.decode())
                self.assertEqual(done.stdout, expected)
                self.assertEqual(os.listdir(scratch), [])


if __name__ == "__main__":
    unittest.main()
