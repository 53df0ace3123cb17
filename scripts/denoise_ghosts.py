#!/usr/bin/python3
"""Ghosts of the temporal denoise, measured against ground truth.

Builds clips from real footage (the shared data: the tree camera clip, whose
picture changes every six or seven frames with sensor noise and small
motion, the building photograph as a still and as a crop panning 4 and 2
pixels a frame, and a 320 x 240 clip of cuts: tree, panned building, tree,
still building, twelve frames each), adds Gaussian luma and chroma noise at a fixed seed for
each deviation, runs `norb denoise` over the noisy clip in its classic mode
(option 0) and in its ghost-free mode (option 1), and prints luma PSNR
against the clean clip of the noisy input and of both outputs:

  - after a cut: each of the first frames after every cut, alone;
  - moving areas: the 8x8 blocks whose clean content differs from the
    previous or next clean frame by a mean of more than MOVING levels;
  - static content: the still clip's frames, and the tree clip's blocks that
    differ from both neighbours by a mean of less than STATIC levels.

The first frame of every clip is left out (the temporal filter hands it
back unfiltered in both modes).

usage: scripts/denoise_ghosts.py [--norb PATH] [--data DIR] [--sigmas 5,10,20]
                                 [--strength N] [--after N] [--short]
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

MOVING = 3.0  # mean absolute difference of a moving block, levels
STATIC = 1.0  # below this against both neighbours, a tree block counts as static
BLOCK = 8


def read_y4m(path):
    with open(path, "rb") as f:
        data = f.read()
    header, _, rest = data.partition(b"\n")
    fields = {t[:1]: t[1:] for t in header.split()[1:]}
    w, h = int(fields[b"W"]), int(fields[b"H"])
    size = w * h * 3 // 2
    frames = []
    pos = 0
    while pos < len(rest):
        nl = rest.index(b"\n", pos)
        pos = nl + 1
        frame = np.frombuffer(rest, np.uint8, size, pos)
        pos += size
        frames.append(split_planes(frame, w, h))
    return frames


def split_planes(flat, w, h):
    y = flat[: w * h].reshape(h, w)
    u = flat[w * h : w * h * 5 // 4].reshape(h // 2, w // 2)
    v = flat[w * h * 5 // 4 :].reshape(h // 2, w // 2)
    return [y.copy(), u.copy(), v.copy()]


def write_y4m(path, frames):
    h, w = frames[0][0].shape
    with open(path, "wb") as f:
        f.write(b"YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n" % (w, h))
        for planes in frames:
            f.write(b"FRAME\n")
            for p in planes:
                f.write(np.ascontiguousarray(p).tobytes())


def crop(planes, x, y, w, h):
    """A crop at even (x, y) of a 4:2:0 frame."""
    return [
        planes[0][y : y + h, x : x + w],
        planes[1][y // 2 : (y + h) // 2, x // 2 : (x + w) // 2],
        planes[2][y // 2 : (y + h) // 2, x // 2 : (x + w) // 2],
    ]


def pan(still, w, h, n, dx, dy):
    """n crops of w x h sliding dx, dy pixels a frame (even steps)."""
    return [crop(still, dx * k, dy * k, w, h) for k in range(n)]


def clips(data, short):
    tree = read_y4m(os.path.join(data, "tree-320x240-40f.y4m"))
    building = read_y4m(os.path.join(data, "building-864x592.y4m"))[0]
    n = 16 if short else 40
    seg = 6 if short else 12
    out = {}
    out["tree"] = (tree[:n], [])
    out["still"] = ([crop(building, 112, 56, 640, 480)] * (n // 2), [])
    out["pan"] = (pan(building, 640, 480, n, 4, 2), [])
    # Cuts between the tree and the building (panned, then still).
    pan_small = pan(building, 320, 240, seg, 2, 2)
    still_small = [crop(building, 400, 200, 320, 240)] * seg
    frames = tree[:seg] + pan_small + tree[seg : 2 * seg] + still_small
    out["cut"] = (frames, [seg, 2 * seg, 3 * seg])
    return out


def add_noise(frames, sigma, seed):
    rng = np.random.default_rng(seed)
    noisy = []
    for planes in frames:
        noisy.append(
            [np.clip(np.rint(p + rng.normal(0.0, sigma, p.shape)), 0, 255).astype(np.uint8) for p in planes]
        )
    return noisy


def run_norb(norb, frames, args, tmp):
    src, dst = os.path.join(tmp, "in.y4m"), os.path.join(tmp, "out.y4m")
    write_y4m(src, frames)
    subprocess.run([norb, "denoise", src, dst, "-q"] + args, check=True)
    return read_y4m(dst)


def block_mad(a, b):
    """Mean absolute difference per BLOCK x BLOCK block."""
    d = np.abs(a.astype(np.int32) - b.astype(np.int32)).astype(np.float64)
    h, w = (d.shape[0] // BLOCK) * BLOCK, (d.shape[1] // BLOCK) * BLOCK
    return d[:h, :w].reshape(h // BLOCK, BLOCK, w // BLOCK, BLOCK).mean(axis=(1, 3))


def region_masks(clean):
    """Per frame: pixel masks of moving and of static blocks."""
    moving, static = [], []
    for t in range(len(clean)):
        y = clean[t][0]
        prev = clean[max(t - 1, 0)][0]
        nxt = clean[min(t + 1, len(clean) - 1)][0]
        a, b = block_mad(y, prev), block_mad(y, nxt)
        up = lambda m: np.kron(m, np.ones((BLOCK, BLOCK), bool))
        full = np.zeros(y.shape, bool)
        mv, st = full.copy(), full.copy()
        mv[: a.shape[0] * BLOCK, : a.shape[1] * BLOCK] = up((a > MOVING) | (b > MOVING))
        st[: a.shape[0] * BLOCK, : a.shape[1] * BLOCK] = up((a < STATIC) & (b < STATIC))
        moving.append(mv)
        static.append(st)
    return moving, static


class Pool:
    """Squared errors pooled over pixels."""

    def __init__(self):
        self.se, self.n = 0.0, 0

    def add(self, out, ref, mask=None):
        d = out.astype(np.float64) - ref.astype(np.float64)
        if mask is not None:
            d = d[mask]
        self.se += float(np.sum(d * d))
        self.n += d.size

    def psnr(self):
        if self.n == 0:
            return float("nan")
        mse = self.se / self.n
        return float("inf") if mse == 0 else 10.0 * np.log10(255.0 * 255.0 / mse)


def measure(norb, data, sigmas, strength, after, short):
    results = []  # (table, case, sigma, noisy, classic, ghost_free)
    with tempfile.TemporaryDirectory() as tmp:
        for name, (clean, cuts) in clips(data, short).items():
            moving, static = region_masks(clean)
            for sigma in sigmas:
                noisy = add_noise(clean, sigma, seed=1000 + sigma)
                outs = [
                    noisy,
                    run_norb(norb, noisy, ["--strength", str(strength), "--classic"], tmp),
                    run_norb(norb, noisy, ["--strength", str(strength)], tmp),
                ]
                for frames in outs[1:]:
                    assert len(frames) == len(clean), "one output frame per input frame"
                mov = [Pool() for _ in outs]
                sta = [Pool() for _ in outs]
                cut_frames = {c + k for c in cuts for k in range(after)}
                for t in range(1, len(clean)):
                    ref = clean[t][0]
                    for i, frames in enumerate(outs):
                        if t in cut_frames:
                            continue
                        mov[i].add(frames[t][0], ref, moving[t])
                        sta[i].add(frames[t][0], ref, None if name == "still" else static[t])
                if mov[0].n:
                    results.append(("moving areas", name, sigma, *[p.psnr() for p in mov]))
                if name in ("still", "tree") and sta[0].n:
                    results.append(("static content", name, sigma, *[p.psnr() for p in sta]))
                for c in cuts:
                    for k in range(after):
                        pools = [Pool() for _ in outs]
                        for i, frames in enumerate(outs):
                            pools[i].add(frames[c + k][0], clean[c + k][0])
                        results.append(
                            ("after a cut", f"cut at {c}, frame +{k}", sigma, *[p.psnr() for p in pools])
                        )
    return results


def print_tables(results):
    for table in ("after a cut", "moving areas", "static content"):
        rows = [r for r in results if r[0] == table]
        if not rows:
            continue
        print(f"\n### {table} (luma PSNR, dB)\n")
        print("| case | σ | noisy input | option 0 (classic) | option 1 (ghost-free) | 1 − noisy | 1 − 0 |")
        print("|---|---|---|---|---|---|---|")
        for _, case, sigma, noisy, classic, ghost_free in rows:
            print(
                f"| {case} | {sigma} | {noisy:.2f} | {classic:.2f} | {ghost_free:.2f} | "
                f"{ghost_free - noisy:+.2f} | {ghost_free - classic:+.2f} |"
            )


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--norb", default=os.path.join(here, "..", "build", "tools", "norb"))
    ap.add_argument("--data", default="/work/shared/data")
    ap.add_argument("--sigmas", default="5,10,20")
    ap.add_argument("--strength", type=int, default=3)
    ap.add_argument("--after", type=int, default=3, help="frames after each cut to report (default 3)")
    ap.add_argument("--short", action="store_true", help="shorter clips (for CI)")
    a = ap.parse_args()
    if not os.access(a.norb, os.X_OK):
        sys.exit(f"denoise_ghosts: {a.norb} is missing; build the tool first")
    sigmas = [int(s) for s in a.sigmas.split(",")]
    print(f"norb denoise --strength {a.strength}; Gaussian noise, seed 1000 + σ")
    print_tables(measure(a.norb, a.data, sigmas, a.strength, a.after, a.short))


if __name__ == "__main__":
    main()
