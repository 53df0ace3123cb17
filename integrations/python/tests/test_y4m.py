"""read_y4m / write_y4m round trips on real files."""
import os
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
        ]
        with support.ScratchDir() as scratch:
            for data, message in cases:
                with self.subTest(message):
                    path = os.path.join(scratch, "bad.y4m")
                    with open(path, "wb") as f:
                        f.write(data)
                    with self.assertRaisesRegex(ValueError, message):
                        norb.read_y4m(path)


if __name__ == "__main__":
    unittest.main()
