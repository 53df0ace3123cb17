"""norb.distributed on a local Dask cluster of several worker processes:
the segments and their join give the bytes of the tool's run in one piece,
a batch writes each file as its own run, and a worker killed mid-task has
its task run again without a half-written output."""
import os
import signal
import stat
import subprocess
import sys
import threading
import time
import unittest

import numpy as np

import support

try:
    import distributed
    import norb.distributed as nd
except ImportError:
    distributed = None


def clip_with_cuts(path):
    """Five scenes of 30 frames from the real tree and building footage of
    tests/data, each frame with its own noise (fixed seed), three of them
    made dark (luma * 0.3): the steady HDR lifts them, so its state matters."""
    def frames(name):
        with open(support.data(name), "rb") as f:
            data = f.read()
        header, _, rest = data.partition(b"\n")
        size = 320 * 240 * 3 // 2
        out = []
        while rest:
            _, _, rest = rest.partition(b"\n")
            out.append(np.frombuffer(rest[:size], dtype=np.uint8).copy())
            rest = rest[size:]
        return header, out
    header, tree = frames("tree-320x240-2f.y4m")
    _, building = frames("building-320x240.y4m")
    rng = np.random.default_rng(27)
    with open(path, "wb") as f:
        f.write(header + b"\n")
        for scene, dark in ((tree, True), (building, False), (tree, False), (building, True), (tree, True)):
            for i in range(30):
                frame = scene[i % len(scene)].astype(np.int32)
                y = frame[:320 * 240] + rng.integers(-4, 5, 320 * 240)
                frame[:320 * 240] = (3 * y + 5) // 10 if dark else y
                f.write(b"FRAME\n" + np.clip(frame, 0, 255).astype(np.uint8).tobytes())


@unittest.skipIf(distributed is None, "python3-distributed is not installed")
@unittest.skipIf(support.TOOL is None, "the norb tool is not built")
class Distributed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                               dashboard_address=None)
        cls.client = distributed.Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()

    def one_piece(self, args, folder):
        done = subprocess.run([support.TOOL] + args + ["-q", "cuts.y4m", "-"], cwd=folder, stdout=subprocess.PIPE)
        self.assertEqual(done.returncode, 0)
        return done.stdout

    def test_segments_and_batch_give_the_one_piece_bytes(self):
        with support.ScratchDir() as folder:
            os.chdir(folder)
            clip_with_cuts("cuts.y4m")
            printed = nd.enhance("hdr", ["cuts.y4m"], "out.y4m", ["--option", "65536"], client=self.client)
            with open("out.y4m", "rb") as f:
                self.assertEqual(f.read(), self.one_piece(["hdr", "--option", "65536"], folder))
            self.assertEqual(sorted(os.listdir(folder)), ["cuts.y4m", "out.y4m"], "the parts are removed")
            self.assertEqual(printed, "")
            # The plan is the tool's: 150 frames, no segment under 48.
            tasks, join = nd.plan("hdr", ["cuts.y4m"], "x.y4m", ["--option", "65536"], 3)
            self.assertEqual(len(tasks), 3)
            self.assertEqual(join[:4], ["join", "--", os.path.abspath("cuts.y4m"), os.path.abspath("x.y4m")])
            # A batch: one run per file, into the folder.
            os.mkdir("more")
            os.link("cuts.y4m", "more/other.y4m")
            nd.enhance("dehaze", ["cuts.y4m", "more/other.y4m"], "batch/", client=self.client)
            expected = self.one_piece(["dehaze"], folder)
            for name in ("cuts.y4m", "other.y4m"):
                with open(os.path.join("batch", name), "rb") as f:
                    self.assertEqual(f.read(), expected, name)
            with self.assertRaisesRegex(ValueError, "two inputs named cuts.y4m"):
                nd.plan("dehaze", ["cuts.y4m", "batch/cuts.y4m"], "again/", [], 3)

    def test_a_killed_worker_has_its_task_run_again(self):
        with support.ScratchDir() as folder:
            os.chdir(folder)
            clip_with_cuts("cuts.y4m")
            # A tool whose segment runs take long enough to be killed in.
            slow = os.path.join(folder, "slow-norb")
            with open(slow, "w") as f:
                f.write('#!/bin/sh\ncase " $* " in *" --segment "*) sleep 2;; esac\nexec "%s" "$@"\n' % support.TOOL)
            os.chmod(slow, stat.S_IRWXU)
            saved = os.environ.get("NORB_TOOL")
            os.environ["NORB_TOOL"] = slow
            pids = self.client.run(os.getpid)
            killed = []

            def kill_one():
                for _ in range(200):
                    busy = [w for w, keys in self.client.processing().items() if keys]
                    if busy:
                        time.sleep(0.3)  # inside the run
                        os.kill(pids[busy[0]], signal.SIGKILL)
                        killed.append(busy[0])
                        return
                    time.sleep(0.05)

            killer = threading.Thread(target=kill_one)
            killer.start()
            try:
                nd.enhance("wb", ["cuts.y4m"], "out.y4m", ["--option", "65536"], client=self.client)
            finally:
                killer.join()
                if saved is None:
                    del os.environ["NORB_TOOL"]
                else:
                    os.environ["NORB_TOOL"] = saved
            self.assertEqual(len(killed), 1, "a worker was killed mid-task")
            with open("out.y4m", "rb") as f:
                self.assertEqual(f.read(), self.one_piece(["wb", "--option", "65536"], folder))
            # No part, no temporary file left.
            self.assertEqual(sorted(os.listdir(folder)), ["cuts.y4m", "out.y4m", "slow-norb"])

    def test_the_command_line(self):
        with support.ScratchDir() as folder:
            clip_with_cuts(os.path.join(folder, "cuts.y4m"))
            env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
            done = subprocess.run([sys.executable, "-m", "norb.distributed", "wb", "cuts.y4m", "out.y4m",
                                   "--workers", "2", "--option", "65536"], cwd=folder, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(os.path.join(folder, "out.y4m"), "rb") as f:
                self.assertEqual(f.read(), self.one_piece(["wb", "--option", "65536"], folder))
            bad = subprocess.run([sys.executable, "-m", "norb.distributed", "wb", "out.y4m"], cwd=folder, env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(bad.returncode, 2)
            self.assertIn(b"usage: python3 -m norb.distributed FUNCTION INPUT... OUTPUT", bad.stderr)
