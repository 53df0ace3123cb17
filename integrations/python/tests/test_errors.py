"""What a caller gets wrong: ValueError before the library is called, and the
library's refusals as norb.Error subclasses with its failed check."""
import hashlib
import os
import subprocess
import sys
import threading
import unittest

import numpy as np

import norb
import support


def frame(width=320, height=240):
    y = np.zeros((height, width), np.uint8)
    y[:, :] = np.arange(width, dtype=np.uint8)
    u = np.full((height // 2, width // 2), 120, np.uint8)
    v = np.full((height // 2, width // 2), 136, np.uint8)
    return y, u, v


class BadArrays(unittest.TestCase):
    def test_bad_planes_raise_value_error_and_change_nothing(self):
        y, u, v = frame()
        read_only = y.copy()
        read_only.flags.writeable = False
        cases = [
            ("dtype", (y.astype(np.uint16), u, v), {}, "dtype uint8"),
            ("shape", (y[:200], u, v), {}, r"shape \(200, 320\)"),
            ("chroma shape", (y, u[:, :100], v), {}, "u has shape"),
            ("columns not adjacent", (np.zeros((240, 640), np.uint8)[:, ::2], u, v), {}, r"strides\[1\] == 1"),
            ("rows upwards", (y[::-1], u, v), {}, r"strides\[0\] >= 320"),
            ("read-only", (read_only, u, v), {}, "read-only"),
            ("not an array", (y.tolist(), u, v), {}, "numpy array"),
            ("u without v", (y, u, None), {}, "both u and v"),
            ("overlapping planes", (y, u, u), {}, "overlap"),
            ("unknown function", (y, u, v), {"function": "sharpen"}, "unknown function 'sharpen'"),
            ("bad roi", (y, u, v), {"roi": (0, 0, 10)}, "roi must be four integers"),
        ]
        with norb.Instance(320, 240) as inst:
            for name, planes, kwargs, message in cases:
                with self.subTest(name):
                    before = [p.copy() if isinstance(p, np.ndarray) else p for p in planes]
                    with self.assertRaisesRegex(ValueError, message):
                        inst.process(kwargs.pop("function", "wb"), *planes, **kwargs)
                    for p, b in zip(planes, before):
                        if isinstance(p, np.ndarray):
                            self.assertTrue(np.array_equal(p, b))


class LibraryRefusals(unittest.TestCase):
    def test_refused_frames_raise_the_codes_error_with_the_failed_check(self):
        cases = [
            ("dehaze strength 9", "dehaze", {"strength": 9}, norb.RunError),
            ("dehaze saturation 6", "dehaze", {"option": 6}, norb.RunError),
            ("region past the edge", "wb", {"roi": (100, 0, 300, 240)}, norb.RunError),
            ("denoise strength 0", "denoise", {"strength": 0}, norb.RunError),
        ]
        with norb.Instance(320, 240) as inst:
            for name, function, kwargs, error in cases:
                with self.subTest(name):
                    planes = frame()
                    before = [p.copy() for p in planes]
                    with self.assertRaises(error) as caught:
                        inst.process(function, *planes, **kwargs)
                    e = caught.exception
                    self.assertIsInstance(e, norb.Error)
                    self.assertEqual(e.code, norb.XERROR_RUN)
                    self.assertEqual(e.code_name, "XERROR_RUN")
                    self.assertIsNotNone(e.condition)
                    self.assertNotIn(e.condition, ("ret==XERROR_NONE", "ptr_out != ((void *)0)"))
                    self.assertIn(e.condition, str(e))
                    for p, b in zip(planes, before):
                        self.assertTrue(np.array_equal(p, b), "a refused frame must stay unchanged")

    def test_a_strength_outside_the_functions_range_is_said_in_its_terms(self):
        cases = [("dehaze", 9, "strength 9 is outside strength 1–5"),
                 ("denoise", 0, "strength 0 is outside strength 1–5"),
                 ("lowlight", -45, "strength -45 is outside strength -44 to 5"),
                 ("hdr", 0, "strength 0 is outside strength 1 or more")]
        with norb.Instance(320, 240) as inst:
            for function, strength, message in cases:
                with self.subTest(function):
                    with self.assertRaises(norb.RunError) as caught:
                        inst.process(function, *frame(), strength=strength)
                    self.assertTrue(str(caught.exception).startswith("%s refused the frame: %s (XERROR_RUN)"
                                                                     % (function, message)), str(caught.exception))

    def test_white_balance_refuses_luma_only(self):
        y, _, _ = frame()
        with norb.Instance(320, 240) as inst:
            with self.assertRaises(norb.ColorSpaceError) as caught:
                inst.process("wb", y)
        self.assertEqual(caught.exception.condition, "color == NORB_COLOR_SPACE_YUV420P")
        self.assertEqual(caught.exception.function, "ProcessWB")

    def test_video_mode_1_limits_the_frame_size(self):
        with norb.Instance(1924, 240) as inst:
            with self.assertRaises(norb.SizeError) as caught:
                inst.process("hdr", *frame(1924, 240), video_mode=1)
            self.assertEqual(caught.exception.condition, "buffer->width[0] <= 1920")
            inst.process("hdr", *frame(1924, 240), video_mode=2)

    def test_instance_refusals(self):
        cases = [
            ((322, 240), norb.SizeError, "(config->width[0] & 0x3) == 0"),
            ((7684, 240), norb.SizeError, "config->width[0] <= 7680"),
            ((4320, 7680), norb.SizeError, "config->height[0] <= 4320"),  # portrait 8K
            # the dehaze module's configuration check fails first, then the front end's
            ((100, 144), norb.HandleError, "hd->dehaze_api.handle != ((void *)0)"),
        ]
        for size, error, condition in cases:
            for attempt in range(2):  # a refusal after a refusal still carries its own checks
                with self.subTest(size=size, attempt=attempt):
                    with self.assertRaises(error) as caught:
                        norb.Instance(*size)
                    self.assertIn(condition, [c for c, _ in caught.exception.checks])
                    self.assertEqual(caught.exception.condition, caught.exception.checks[0][0])
        with self.assertRaises(ValueError):
            norb.Instance(320.0, 240)

    def test_error_classes(self):
        for cls in (norb.ParamError, norb.SizeError, norb.MemoryError, norb.HandleError, norb.FuncTypeError,
                    norb.ColorSpaceError, norb.RunError):
            self.assertTrue(issubclass(cls, norb.Error))
        self.assertTrue(issubclass(norb.MemoryError, MemoryError))


class IntegerSettings(unittest.TestCase):
    def test_integers_outside_32_bits_raise_value_error_and_change_nothing(self):
        cases = [
            ("strength 2**32 + 3", "dehaze", {"strength": 2 ** 32 + 3}, r"strength = 4294967299 is outside"),
            ("roi x 2**32", "wb", {"roi": (2 ** 32, 0, 64, 64)}, r"roi x = 4294967296 is outside"),
            ("roi height 2**31", "wb", {"roi": (0, 0, 64, 2 ** 31)}, r"roi height = 2147483648 is outside"),
            ("video_mode 2**32", "hdr", {"video_mode": 2 ** 32}, r"video_mode = 4294967296 is outside"),
            ("option below -2**31", "dehaze", {"option": -2 ** 31 - 1}, r"option = -2147483649 is outside"),
            ("strength not an integer", "dehaze", {"strength": 3.7}, r"strength must be an integer, got 3.7"),
        ]
        with norb.Instance(320, 240) as inst:
            for name, function, kwargs, message in cases:
                with self.subTest(name):
                    planes = frame()
                    before = [p.copy() for p in planes]
                    with self.assertRaisesRegex(ValueError, message):
                        inst.process(function, *planes, **kwargs)
                    for p, b in zip(planes, before):
                        self.assertTrue(np.array_equal(p, b))
        with self.assertRaisesRegex(ValueError, "width = 4294967616 is outside"):
            norb.Instance(2 ** 32 + 320, 240)

    def test_integers_inside_32_bits_reach_the_library(self):
        cases = [
            ("dehaze strength 2**31 - 1", "dehaze", {"strength": 2 ** 31 - 1}),
            ("denoise strength -2**31", "denoise", {"strength": -2 ** 31}),
            ("roi x 2**31 - 1", "wb", {"roi": (2 ** 31 - 1, 0, 64, 64)}),
            ("numpy integer strength", "dehaze", {"strength": np.int64(9)}),
        ]
        with norb.Instance(320, 240) as inst:
            for name, function, kwargs in cases:
                with self.subTest(name):
                    with self.assertRaises(norb.RunError):
                        inst.process(function, *frame(), **kwargs)
            inst.process("hdr", *frame(), video_mode=-2 ** 31)  # any nonzero value streams


class SharedInstance(unittest.TestCase):
    def test_threads_sharing_an_instance_take_turns(self):
        source = norb.read_y4m(support.data("tree-320x240-2f.y4m")).frames[0]
        cases = [("dehaze", {}), ("lowlight", {"strength": -10}), ("denoise", {"strength": 4})]
        for function, kwargs in cases:
            with self.subTest(function):
                expected = [p.copy() for p in source]
                with norb.Instance(320, 240) as inst:
                    inst.process(function, *expected, **kwargs)
                    failures, outputs = [], []

                    def work():
                        for _ in range(25):
                            planes = [p.copy() for p in source]
                            try:
                                inst.process(function, *planes, **kwargs)
                            except Exception as e:  # noqa: BLE001 - reported below
                                failures.append(e)
                                return
                            outputs.append(planes)

                    threads = [threading.Thread(target=work) for _ in range(4)]
                    for t in threads:
                        t.start()
                    for t in threads:
                        t.join()
                self.assertEqual(failures, [])
                self.assertEqual(len(outputs), 100)
                differing = sum(not all(np.array_equal(a, b) for a, b in zip(out, expected)) for out in outputs)
                self.assertEqual(differing, 0)


class ModuleSetUp(unittest.TestCase):
    def test_a_library_that_is_not_norb_raises_os_error_with_its_path(self):
        code = ("import norb\n"
                "try:\n"
                "    norb.Instance(320, 240)\n"
                "except OSError as e:\n"
                "    print('OSError', e)\n")
        with support.ScratchDir() as scratch:
            text_file = os.path.join(scratch, "libnorb.so")
            with open(text_file, "w") as f:
                f.write("not a library\n")
            cases = [
                ("another library", np.core._multiarray_umath.__file__, "is not the norb library"),
                ("not a library", text_file, ""),
                ("no such file", os.path.join(scratch, "missing.so"), ""),
            ]
            for name, path, message in cases:
                with self.subTest(name):
                    status, out = support.run_python(code, {"NORB_LIBRARY": path})
                    self.assertEqual(status, 0, out)
                    self.assertTrue(out.startswith("OSError cannot load the norb shared library (NORB_LIBRARY=%s): %s"
                                                   % (path, path)), out)
                    self.assertIn(message, out)

    def test_without_numpy_the_module_imports_and_the_calls_on_frames_say_so(self):
        code = """
import sys
class NoNumpy:
    def find_spec(self, name, path=None, target=None):
        if name == "numpy" or name.startswith("numpy."):
            raise ImportError("No module named 'numpy'")
sys.meta_path.insert(0, NoNumpy())
import norb
inst = norb.Instance(320, 240)
calls = [
    ("read_y4m", lambda: norb.read_y4m(sys.argv[0])),
    ("open_y4m", lambda: norb.open_y4m(sys.argv[0])),
    ("write_y4m", lambda: norb.write_y4m("never-written.y4m", [])),
    ("Instance.process", lambda: inst.process("wb", None)),
    ("Instance.stream", lambda: inst.stream("wb", [])),
]
for name, call in calls:
    try:
        call()
        print(name, "ran")
    except Exception as e:
        print(name, type(e).__name__, e)
inst.close()
print("closed", inst.closed)
"""
        with support.ScratchDir() as scratch:
            status, out = support.run_python("import os; os.chdir(%r)\n" % scratch + code)
            self.assertEqual(status, 0, out)
            self.assertFalse(os.path.exists(os.path.join(scratch, "never-written.y4m")))
        lines = out.splitlines()
        for name in ("read_y4m", "open_y4m", "write_y4m", "Instance.process", "Instance.stream"):
            with self.subTest(name):
                self.assertIn("%s ImportError norb.%s needs numpy, which is not installed (Debian: python3-numpy)"
                              % (name, name), lines)
        self.assertEqual(lines[-1], "closed True")


class TemporaryLog(unittest.TestCase):
    def test_nothing_is_left_in_the_temporary_folder_when_the_process_is_killed(self):
        code = "import norb, sys, time\nnorb.Instance(320, 240)\nprint('ready', flush=True)\ntime.sleep(60)"
        with support.ScratchDir() as scratch:
            env = dict(os.environ, TMPDIR=scratch)
            env.pop("NORB_LOG_FILE", None)
            child = subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE)
            try:
                self.assertEqual(child.stdout.readline(), b"ready\n")
            finally:
                child.kill()
                child.wait()
                child.stdout.close()
            self.assertEqual(os.listdir(scratch), [])


@unittest.skipUnless(support.TOOL, "the norb tool is not built")
class DefaultsMatchTheTool(unittest.TestCase):
    def test_strength_defaults(self):
        for name, f in norb.FUNCTIONS.items():
            with self.subTest(name):
                status, text = support.run_tool([name, "--help"])
                self.assertEqual(status, 0)
                if f.strength_default is None:
                    self.assertNotIn("--strength", text)
                else:
                    lo, hi = f.strength_range
                    takes = "%d or more" % lo if hi >= 2 ** 31 - 1 else "%d to %d" % (lo, hi)
                    self.assertRegex(text, r"--strength N +%s \(default %d\)" % (takes, f.strength_default))

    def test_option_defaults(self):
        # The tool at its defaults writes what it writes with --option set to
        # the module's default, and something else with another value: a cut
        # between two real noisy scenes, so that every option shows.
        rng = np.random.default_rng(7)
        frames = norb.read_y4m(support.data("tree-176x144-4f.y4m")).frames
        frames += norb.read_y4m(support.data("fruits-176x144.y4m")).frames * 3
        noisy = [tuple(np.clip(p + rng.normal(0, 8, p.shape), 0, 255).astype(np.uint8) for p in f) for f in frames]
        with support.ScratchDir() as scratch:
            source = os.path.join(scratch, "in.y4m")
            norb.write_y4m(source, noisy)

            def run(name, args):
                """The tool's output, or None when it refuses the settings."""
                out = os.path.join(scratch, "%s%s.y4m" % (name, "".join(args)))
                status, text = support.run_tool([name, "-q"] + args + [source, out])
                if status != 0:
                    return None
                with open(out, "rb") as f:
                    return hashlib.sha256(f.read()).hexdigest()

            for name, f in norb.FUNCTIONS.items():
                if f.option_default is None:
                    continue
                with self.subTest(name):
                    default = run(name, [])
                    self.assertIsNotNone(default)
                    self.assertEqual(default, run(name, ["--option", str(f.option_default)]))
                    # A neighbouring value the tool takes, the function's own
                    # mode or a documented one (an own mode may leave this
                    # clip alone at any setting) gives other bytes.
                    others = [run(name, ["--option", str(value)])
                              for value in (f.option_default - 1, f.option_default + 1, f.option_default | 0x10000, 0, 1)
                              if f.option_range[0] <= value <= f.option_range[1] and value != f.option_default]
                    self.assertTrue(any(other is not None and other != default for other in others), others)


if __name__ == "__main__":
    unittest.main()
