#!/usr/bin/python3
"""Quality of the norb tool against ground truth, beside the ffmpeg filters a
user would otherwise pick: the engine of scripts/quality_report.sh (tables)
and scripts/gallery.sh (before/after pictures).

Ground truth is real footage: OpenCV's sample data as Debian's opencv-doc
ships it (the full form; scripts/install_deps.sh --footage installs it) or the
small clips committed in tests/data (the short form). Noise, haze, darkening
and colour casts are added to the clean frames with a fixed seed; every output
is scored against the clean frames with numpy. ffmpeg decodes the sources and
runs its own filters as the peers; it computes no score.
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "integrations", "python"))
from norb.y4m import Video, read_y4m, write_y4m  # noqa: E402  (needs no libnorb)

FOOTAGE = "/usr/share/doc/opencv-doc/examples/data"
TEST_DATA = os.path.join(ROOT, "tests", "data")
SEED = 18
MARKER = "<!-- tables below are written by scripts/quality_report.sh -->"


# ---------------------------------------------------------------- footage

def decode_rgb(path, width, height, first=0, count=1, vf=None):
    """count frames from frame first of path as float RGB arrays (H, W, 3),
    decoded by ffmpeg (BT.601 limited range for YUV sources), then cropped or
    scaled by the ffmpeg filter vf to width x height."""
    chain = "select=gte(n\\,%d)" % first + ("," + vf if vf else "")
    out = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-vf", chain, "-frames:v", str(count),
                          "-pix_fmt", "rgb24", "-f", "rawvideo", "-"], check=True, stdout=subprocess.PIPE).stdout
    frames = np.frombuffer(out, np.uint8).reshape(-1, height, width, 3).astype(np.float64)
    if len(frames) != count:
        raise RuntimeError("%s: %d frames decoded of %d" % (path, len(frames), count))
    return list(frames)


def still(path, width, height, count, x=0, y=0):
    """A real photograph held for count frames (a static scene)."""
    frame = decode_rgb(path, width, height, vf="crop=%d:%d:%d:%d" % (width, height, x, y))[0]
    return [frame] * count


def pan(path, width, height, count, step, x=0, y=0):
    """A slow horizontal pan across a real photograph, step pixels a frame."""
    big = decode_rgb(path, width + step * (count - 1), height,
                     vf="crop=%d:%d:%d:%d" % (width + step * (count - 1), height, x, y))[0]
    return [big[:, i * step:i * step + width] for i in range(count)]


def video(path, width, height, first, count, vf=None):
    return decode_rgb(path, width, height, first, count, vf or "crop=%d:%d:0:0" % (width, height))


class Clip:
    """Clean RGB frames and the first frame of each scene after a cut (and,
    for a still with a disparity map, its nearness 0 far .. 1 near)."""

    def __init__(self, name, what, segments, near=None, held_out=False):
        self.name, self.what, self.near, self.held_out = name, what, near, held_out
        self.rgb, self.cuts = [], []
        for seg in segments:
            if self.rgb:
                self.cuts.append(len(self.rgb))
            self.rgb.extend(seg)
        self.height, self.width = self.rgb[0].shape[:2]


def clips(short):
    """The clean clips of each form, by name."""
    if short:
        d = TEST_DATA
        return {c.name: c for c in [
            Clip("cuts", "176x144: a pan across a building (tests/data), a cut to a photograph of fruit, a cut to "
                 "a tree clip", [pan(d + "/building-320x240.y4m", 176, 144, 6, 2, 40, 40),
                                 still(d + "/fruits-176x144.y4m", 176, 144, 6),
                                 video(d + "/tree-176x144-4f.y4m", 176, 144, 0, 4)]),
            Clip("exposures", "176x144: the cuts clip with its last scene dark by design (gamma 2.4, highlights "
                 "at white; its truth is itself)", [pan(d + "/building-320x240.y4m", 176, 144, 6, 2, 40, 40),
                                                    still(d + "/fruits-176x144.y4m", 176, 144, 6),
                                                    dark(video(d + "/tree-176x144-4f.y4m", 176, 144, 0, 4))]),
        ]}
    d = FOOTAGE
    return {c.name: c for c in [
        Clip("street", "768x576, 24 frames of vtest.avi from frame 100: people walking, static camera",
             [video(d + "/vtest.avi", 768, 576, 100, 24)]),
        Clip("pan", "768x576, a pan of 2 pixels a frame across aloeL.jpg (a potted plant), 24 frames",
             [pan(d + "/aloeL.jpg", 768, 576, 24, 2, 200, 300)]),
        Clip("aloe", "640x552, aloeL.jpg (a potted plant) scaled, held 6 frames, with its disparity map aloeGT.png "
             "for haze that grows with distance; held out of tuning",
             [[decode_rgb(d + "/aloeL.jpg", 640, 552, vf="scale=640:552")[0]] * 6], near=nearness(d), held_out=True),
        Clip("cuts", "640x480, four scenes of 8 frames: vtest.avi (walking), leuvenA.jpg (a street, still), "
             "building.jpg (a façade, still), graf1.png panned 2 pixels a frame",
             [video(d + "/vtest.avi", 640, 480, 300, 8, "crop=640:480:64:48"),
              still(d + "/leuvenA.jpg", 640, 480, 8, 60, 40),
              still(d + "/building.jpg", 640, 480, 8, 200, 60),
              pan(d + "/graf1.png", 640, 480, 8, 2, 40, 80)]),
        Clip("exposures", "640x480, three scenes of 8 frames: vtest.avi (walking; the damage under-exposes it), "
             "leuvenA.jpg panned 2 pixels a frame (normal), vtest.avi from frame 600 dark by design (gamma 2.4 in "
             "RGB, highlights at white; its truth is itself)",
             [video(d + "/vtest.avi", 640, 480, 300, 8, "crop=640:480:64:48"),
              pan(d + "/leuvenA.jpg", 640, 480, 8, 2, 60, 40),
              dark(video(d + "/vtest.avi", 640, 480, 600, 8, "crop=640:480:64:48"))]),
        Clip("fade", "768x576, 24 frames of vtest.avi from frame 400 fading out to 30 % (an intended fade; its "
             "truth is itself)", [fade(video(d + "/vtest.avi", 768, 576, 400, 24), 0.3)]),
        Clip("fast", "768x576, every third frame of vtest.avi from frame 400, 16 frames: fast motion (held out)",
             [video(d + "/vtest.avi", 768, 576, 400, 46)[::3]]),
        Clip("upscaled-1080p", "1920x1080, 8 frames of vtest.avi from frame 200 upscaled (lanczos) from 768x576: "
             "an upscaled clip, not real 1080p footage (held out)",
             [video(d + "/vtest.avi", 1920, 1080, 200, 8, "scale=1920:1080:flags=lanczos")]),
        Clip("street8", "768x576, the first 8 frames of street: the short clip bm3d runs on",
             [video(d + "/vtest.avi", 768, 576, 100, 8)]),
    ]}


def dark(frames):
    """A scene dark by design: gamma 2.4 in RGB, its highlights still at white."""
    return [255 * (f / 255) ** 2.4 for f in frames]


def fade(frames, to):
    """A fade within one scene, from full brightness to the factor to."""
    return [f * (1 - (1 - to) * i / (len(frames) - 1)) for i, f in enumerate(frames)]


def nearness(d):
    """aloeGT.png's disparity scaled like aloeL.jpg, 0 (far) .. 1 (near);
    unknown (0) disparities count as the farthest known."""
    disp = decode_rgb(d + "/aloeGT.png", 640, 552, vf="scale=640:552:flags=neighbor")[0][..., 0]
    known = disp[disp > 0]
    disp = np.where(disp > 0, disp, known.min())
    return (disp - known.min()) / (known.max() - known.min())


# ------------------------------------------------------ colour and damage

def to_yuv(rgb):
    """Float RGB (H, W, 3) to 8-bit BT.601 limited-range Y, U, V planes, 4:2:0
    with each chroma sample the mean of its 2 x 2 block."""
    r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    y = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255
    u = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255
    v = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255

    def half(c):
        return (c[0::2, 0::2] + c[1::2, 0::2] + c[0::2, 1::2] + c[1::2, 1::2]) / 4

    return tuple(np.clip(np.rint(p), 0, 255).astype(np.uint8) for p in (y, half(u), half(v)))


def to_rgb(y, u, v):
    """8-bit BT.601 limited-range planes (4:2:0) to float RGB, each chroma
    sample repeated over its 2 x 2 block: the inverse of to_yuv."""
    def full(c):
        return np.repeat(np.repeat(c.astype(np.float64), 2, axis=0), 2, axis=1)[:y.shape[0], :y.shape[1]]
    yl = (y.astype(np.float64) - 16) * 255 / 219
    cb, cr = (full(u) - 128) * 255 / 224, (full(v) - 128) * 255 / 224
    return np.stack([yl + 1.402 * cr, yl - 0.344136 * cb - 0.714136 * cr, yl + 1.772 * cb], axis=-1)


def noise(sigma, index):
    """Gaussian noise of standard deviation sigma on Y, U and V (fixed seed)."""
    def apply(frames):
        rng = np.random.default_rng(SEED * 1000 + index)
        return [tuple(np.clip(np.rint(p + rng.normal(0, sigma, p.shape)), 0, 255).astype(np.uint8) for p in f)
                for f in frames]
    return apply


def poisson_gauss(a, b, ca, cb, index):
    """Signal-dependent noise: variance a * Y + b on Y and ca * Y + cb on U
    and V (Y of the co-located 2 x 2 block mean), Gaussian (fixed seed)."""
    def apply(frames):
        rng = np.random.default_rng(SEED * 1000 + index)
        out = []
        for y, u, v in frames:
            yf = y.astype(np.float64)
            yh = (yf[0::2, 0::2] + yf[1::2, 0::2] + yf[0::2, 1::2] + yf[1::2, 1::2]) / 4
            ny = yf + rng.normal(0, 1, y.shape) * np.sqrt(a * yf + b)
            nu = u + rng.normal(0, 1, u.shape) * np.sqrt(ca * yh + cb)
            nv = v + rng.normal(0, 1, v.shape) * np.sqrt(ca * yh + cb)
            out.append(tuple(np.clip(np.rint(p), 0, 255).astype(np.uint8) for p in (ny, nu, nv)))
        return out
    return apply


DARK = 0.3


def dark_sensor(rgb_frames):
    """An underexposed camera: the clean RGB at DARK of its level (the
    ground truth, dark_truth), then per channel Poisson-like noise of
    variance 0.6 * level + 4 before the YUV conversion, so that it is
    correlated across Y, U and V (fixed seed)."""
    rng = np.random.default_rng(SEED * 1000 + 77)
    out = []
    for f in rgb_frames:
        dark = f * DARK
        out.append(to_yuv(np.clip(dark + rng.normal(0, 1, dark.shape) * np.sqrt(0.6 * dark + 4), 0, 255)))
    return out


dark_sensor.rgb = True
dark_sensor.truth = lambda f: f * DARK


def x264(crf):
    """The clean clip through x264 at crf (preset medium, one thread), decoded."""
    def apply(frames):
        tmp = tempfile.mkdtemp(prefix="norb-x264-")
        try:
            src, mp4, dst = (os.path.join(tmp, n) for n in ("in.y4m", "out.mp4", "out.y4m"))
            write_y4m(src, frames)
            subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", src, "-c:v", "libx264", "-preset",
                            "medium", "-crf", str(crf), "-threads", "1", mp4], check=True)
            subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-threads", "1", "-i", mp4, "-pix_fmt",
                            "yuv420p", "-f", "yuv4mpegpipe", dst], check=True)
            return read_y4m(dst).frames
        finally:
            shutil.rmtree(tmp)
    return apply


def in_rgb(change):
    """A damage applied to the clean RGB frames before the YUV conversion."""
    def apply(rgb_frames):
        return [to_yuv(np.clip(change(f), 0, 255)) for f in rgb_frames]
    apply.rgb = True
    return apply


AIRLIGHT = np.array([226.0, 230.0, 236.0])


def haze_constant(j):
    t = 0.55
    return j * t + AIRLIGHT * (1 - t)


TINTED_AIRLIGHT = np.array([236.0, 214.0, 168.0])  # a warm, smoggy sky


def haze_depth(clip):
    """Haze from distance: t = exp(-1.5 (1 - nearness)), 0.22 (far) .. 1 (near)."""
    t = np.exp(-1.5 * (1 - clip.near))[:, :, None]
    return in_rgb(lambda j: j * t + AIRLIGHT * (1 - t))


def sensor_noise(index):
    """Gamma 2.2 darkening, then shot and read noise in R'G'B' (variance
    0.6 I + 4, fixed seed): a dark scene from a small sensor."""
    def apply(rgb_frames):
        rng = np.random.default_rng(SEED * 1000 + index)
        out = []
        for f in rgb_frames:
            dark = 255 * (f / 255) ** 2.2
            out.append(to_yuv(np.clip(dark + rng.normal(0, 1, dark.shape) * np.sqrt(0.6 * dark + 4), 0, 255)))
        return out
    apply.rgb = True
    return apply


def haze_graded(j):
    # Denser towards the top of the picture, as distance grows: t 0.3 to 0.85.
    t = np.linspace(0.3, 0.85, j.shape[0])[:, None, None]
    return j * t + AIRLIGHT * (1 - t)


DAMAGE = {
    "noise3": ("Gaussian noise σ 3 on Y, U, V", noise(3, 3)),
    "noise5": ("Gaussian noise σ 5 on Y, U, V", noise(5, 5)),
    "noise25": ("Gaussian noise σ 25 on Y, U, V", noise(25, 25)),
    "poisson-gauss": ("Poisson-Gaussian noise: variance 0.25·Y + 4 on Y, 0.12·Y + 4 on U, V",
                      poisson_gauss(0.25, 4, 0.12, 4, 40)),
    "dark-sensor": ("a dark camera: RGB × 0.3 (the truth) with noise of variance 0.6·level + 4 per RGB channel",
                    dark_sensor),
    "x264-crf30": ("compressed: x264 crf 30 (no noise added)", x264(30)),
    "x264-crf35": ("compressed: x264 crf 35 (no noise added)", x264(35)),
    "noise10": ("Gaussian noise σ 10 on Y, U, V", noise(10, 10)),
    "noise20": ("Gaussian noise σ 20 on Y, U, V", noise(20, 20)),
    "haze": ("haze I = J·t + A·(1 − t), t = 0.55, A = (226, 230, 236)", in_rgb(haze_constant)),
    "haze-graded": ("haze I = J·t + A·(1 − t), t from 0.3 (top) to 0.85 (bottom)", in_rgb(haze_graded)),
    "haze-depth": ("haze from depth (disparity map): t = exp(−1.5·(1 − nearness)), 0.22 far .. 1 near, "
                   "A = (226, 230, 236)", None),
    "haze-tint": ("tinted haze I = J·t + A·(1 − t), t = 0.6, A = (236, 214, 168)",
                  in_rgb(lambda j: j * 0.6 + TINTED_AIRLIGHT * 0.4)),
    "linear": ("darkened linearly: I = 0.3·J in RGB", in_rgb(lambda j: 0.3 * j)),
    "dark-noise": ("dark and noisy: gamma 2.2 darkening, then shot and read noise (variance 0.6·I + 4)",
                   sensor_noise(22)),
    "gamma": ("darkened by gamma: I = 255·(J/255)^2.2 in RGB", in_rgb(lambda j: 255 * (j / 255) ** 2.2)),
    "gamma3": ("darkened by gamma: I = 255·(J/255)^3 in RGB (a dark scene)", in_rgb(lambda j: 255 * (j / 255) ** 3)),
    "offset": ("darkened by offset: I = 0.6·J − 20 in RGB", in_rgb(lambda j: 0.6 * j - 20)),
    "linear": ("darkened linearly: I = 0.4·J in RGB", in_rgb(lambda j: 0.4 * j)),
    "first-under": ("the first scene darkened linearly (I = 0.4·J in RGB), the others as they are",
                    lambda clip: [to_yuv(np.clip(0.4 * f if i < clip.cuts[0] else f, 0, 255))
                                  for i, f in enumerate(clip.rgb)]),
    "warm": ("warm colour cast: R × 1.25, B × 0.75", in_rgb(lambda j: j * np.array([1.25, 1.0, 0.75]))),
    "cool": ("cool colour cast: R × 0.8, B × 1.25", in_rgb(lambda j: j * np.array([0.8, 1.0, 1.25]))),
    "green": ("green colour cast: R × 0.9, G × 1.12, B × 0.9", in_rgb(lambda j: j * np.array([0.9, 1.12, 0.9]))),
    "mild-warm": ("mild warm cast: R × 1.1, B × 0.9", in_rgb(lambda j: j * np.array([1.1, 1.0, 0.9]))),
    "clean": ("none: the clean clip itself (ordinary footage)", in_rgb(lambda j: j)),
}


SCENE_DAMAGE = ("first-under",)  # damages that treat the scenes of a clip differently


def damaged(clip, damage, truth):
    fn = haze_depth(clip) if damage == "haze-depth" else DAMAGE[damage][1]
    if damage in SCENE_DAMAGE:
        return fn(clip)
    return fn(clip.rgb) if getattr(fn, "rgb", False) else fn(truth)


# ---------------------------------------------------------------- metrics

def _gauss():
    x = np.arange(11) - 5.0
    g = np.exp(-x * x / (2 * 1.5 * 1.5))
    return g / g.sum()


GAUSS = _gauss()


def _blur(a):
    n = len(GAUSS)
    a = sum(GAUSS[i] * a[i:a.shape[0] - n + 1 + i] for i in range(n))
    return sum(GAUSS[i] * a[:, i:a.shape[1] - n + 1 + i] for i in range(n))


def ssim(a, b):
    """Mean SSIM of two luma planes (11-tap Gaussian window, σ 1.5)."""
    a, b = a.astype(np.float64), b.astype(np.float64)
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    ma, mb = _blur(a), _blur(b)
    va, vb, cov = _blur(a * a) - ma * ma, _blur(b * b) - mb * mb, _blur(a * b) - ma * mb
    s = ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2))
    return float(s.mean())


def psnr(sq_sum, count):
    if count == 0:
        return None
    mse = sq_sum / count
    return 99.0 if mse == 0 else float(10 * np.log10(255.0 * 255.0 / mse))


def _block_change(a, b):
    """Mean absolute difference of the luma of two frames per 8 x 8 block."""
    d = np.abs(a.astype(np.int16) - b.astype(np.int16)).astype(np.float64)
    h, w = (d.shape[0] // 8) * 8, (d.shape[1] // 8) * 8
    return d[:h, :w].reshape(h // 8, 8, w // 8, 8).mean(axis=(1, 3))


def _pixels(blocks, shape):
    m = np.zeros(shape, bool)
    h, w = blocks.shape[0] * 8, blocks.shape[1] * 8
    m[:h, :w] = np.repeat(np.repeat(blocks, 8, axis=0), 8, axis=1)
    return m if m.any() else None


def region_masks(truth, cuts):
    """Per frame, the luma pixels of the moving and of the still 8 x 8 blocks:
    moving where the clean content changed from the frame before (mean
    absolute difference above 3), still where it changed by less than 1 from
    the frame before and from the frame after (within the scene); neither on
    the first frame of a scene."""
    masks = []
    for i, (y, _, _) in enumerate(truth):
        if i == 0 or i in cuts:
            masks.append((None, None))
            continue
        before = _block_change(y, truth[i - 1][0])
        still = before < 1
        if i + 1 < len(truth) and i + 1 not in cuts:
            still &= _block_change(y, truth[i + 1][0]) < 1
        masks.append((_pixels(before > 3, y.shape), _pixels(still, y.shape)))
    return masks


def score(frames, truth, masks):
    """The measured row of one output against the clean frames."""
    y_sq = uv_sq = mv_sq = st_sq = 0.0
    y_n = uv_n = mv_n = st_n = 0
    per_frame, ssims, uv_ssims, means, chroma_means, low, high = [], [], [], [], [], 0, 0
    for (y, u, v), (ty, tu, tv), (m, still) in zip(frames, truth, masks):
        dy = (y.astype(np.float64) - ty) ** 2
        y_sq += dy.sum()
        y_n += dy.size
        per_frame.append(psnr(dy.sum(), dy.size))
        uv = ((u.astype(np.float64) - tu) ** 2).sum() + ((v.astype(np.float64) - tv) ** 2).sum()
        uv_sq += uv
        uv_n += 2 * u.size
        if m is not None:
            mv_sq += dy[m].sum()
            mv_n += int(m.sum())
        if still is not None:
            st_sq += dy[still].sum()
            st_n += int(still.sum())
        ssims.append(ssim(y, ty))
        uv_ssims.append((ssim(u, tu) + ssim(v, tv)) / 2)
        means.append(float(y.mean()))
        chroma_means.append((float(u.mean()), float(v.mean())))
        low += int((y <= 16).sum())
        high += int((y >= 235).sum())
    # Chroma strength: the mean distance of U, V from grey against the truth's.
    def chroma(f):
        return float(np.hypot(f[1].astype(np.float64) - 128, f[2].astype(np.float64) - 128).mean())
    sat = float(np.mean([chroma(f) for f in frames]) / max(1e-9, np.mean([chroma(t) for t in truth])))
    n = y_n
    return {"sat": sat, "y": psnr(y_sq, y_n), "ssim": float(np.mean(ssims)),
            "uv": psnr(uv_sq, uv_n), "uv_ssim": float(np.mean(uv_ssims)), "moving": psnr(mv_sq, mv_n),
            "still": psnr(st_sq, st_n),
            "mean": float(np.mean(means)), "low": 100.0 * low / n, "high": 100.0 * high / n, "frames": per_frame,
            "means": means, "chroma_means": chroma_means}


def largest_step(values, cuts):
    """The largest change of a per-frame value from one frame to the next
    within a scene (frames after a cut are not compared with the frame before);
    None for a clip of single-frame scenes. values may hold tuples (U, V): the
    largest change of any of them."""
    steps = [max(abs(a - b) for a, b in zip(np.atleast_1d(values[i]), np.atleast_1d(values[i - 1])))
             for i in range(1, len(values)) if i not in cuts]
    return float(max(steps)) if steps else None


def steadiness(r, cuts):
    """Temporal steadiness of one output, for every function: the largest
    within-scene step of mean luma and of mean chroma (U or V), in levels."""
    r["step_y"] = largest_step(r["means"], cuts)
    r["step_c"] = largest_step(r["chroma_means"], cuts)
    return r


# ------------------------------------------------------------- references

def ref_reinhard(frames, a):
    """Reinhard's global operator with an exposure-invariant key: each frame's
    luma level l scaled by a / (its log-average), compressed with the white
    point at the scaled maximum, and R, G, B scaled by the luma's ratio."""
    out = []
    for y, u, v in frames:
        rgb = to_rgb(y, u, v)
        lev = np.clip((y.astype(np.float64) - 16) / 219, 0, 1)
        s = a / np.exp(np.mean(np.log(0.001 + lev))) * lev
        white = max(float(s.max()), 1e-6)
        ld = s * (1 + s / (white * white)) / (1 + s)
        out.append(to_yuv(np.clip(rgb * (ld / np.maximum(lev, 1e-4))[..., None], 0, 255)))
    return out


def _gains(frames, illuminant):
    """R, G, B divided by each frame's illuminant estimate (gains scaled so
    that grey keeps its luma)."""
    out = []
    for y, u, v in frames:
        rgb = to_rgb(y, u, v)
        g = 1 / np.maximum(illuminant(np.clip(rgb / 255, 0, 1)), 1e-3)
        g /= 0.299 * g[0] + 0.587 * g[1] + 0.114 * g[2]
        out.append(to_yuv(np.clip(rgb * g, 0, 255)))
    return out


def ref_shades_of_gray(frames, p):
    """Shades of grey (Finlayson and Trezzi): the p-norm of each channel over
    the samples none of whose channels is clipped (at or above 0.95) or black."""
    def illuminant(rgb):
        keep = (rgb.max(axis=-1) < 0.95) & (rgb.min(axis=-1) > 0.02)
        px = rgb[keep] if keep.any() else rgb.reshape(-1, 3)
        return np.mean(px ** p, axis=0) ** (1 / p)
    return _gains(frames, illuminant)


def ref_white_patch(frames):
    """White patch (Land's retinex max): each channel's 99.5th percentile."""
    return _gains(frames, lambda rgb: np.percentile(rgb.reshape(-1, 3), 99.5, axis=0))


REFERENCES = {"reinhard": ref_reinhard, "shades-of-gray": ref_shades_of_gray, "white-patch": ref_white_patch}


# ------------------------------------------------------------ references
# Published methods written out in numpy, at the parameters their papers
# give (fixed here, never tuned on the report's cases).



def _window(a, radius, reduce):
    """reduce (np.min or np.max) over the (2 radius + 1)^2 square, edges
    repeated."""
    n = 2 * radius + 1
    a = np.pad(a, radius, mode="edge")
    a = reduce(np.lib.stride_tricks.sliding_window_view(a, n, axis=0), axis=-1)
    return reduce(np.lib.stride_tricks.sliding_window_view(a, n, axis=1), axis=-1)


def _box(a, r):
    """Mean over the (2r + 1)^2 square clipped to the picture."""
    def along(x, axis):
        c = np.cumsum(np.pad(x, [(1, 0) if k == axis else (0, 0) for k in range(x.ndim)]), axis=axis)
        n = x.shape[axis]
        hi = np.minimum(np.arange(n) + r + 1, n)
        lo = np.maximum(np.arange(n) - r, 0)
        return (np.take(c, hi, axis=axis) - np.take(c, lo, axis=axis)) / (
            (hi - lo).reshape([-1 if k == axis else 1 for k in range(x.ndim)]))
    return along(along(a, 0), 1)


def guided(guide, src, r, eps):
    mi, ms = _box(guide, r), _box(src, r)
    a = (_box(guide * src, r) - mi * ms) / (_box(guide * guide, r) - mi * mi + eps)
    b = ms - a * mi
    return _box(a, r) * guide + _box(b, r)


def dark_channel_prior(omega):
    """He, Sun and Tang: dark channel of patch 15, airlight from the brightest
    of the 0.1 % haziest pixels, t = 1 - omega dark(I / A), refined by the
    guided filter on the luma (radius 60, eps 1e-3), bounded by 0.1."""
    def run(frame):
        i = to_rgb(*frame) / 255
        dark = _window(i.min(axis=2), 7, np.min)
        n = max(1, dark.size // 1000)
        idx = np.argsort(dark.ravel())[-n:]
        flat = i.reshape(-1, 3)
        a = flat[idx[np.argmax(flat[idx].sum(axis=1))]]
        a = np.maximum(a, 1e-3)
        t = 1 - omega * _window((i / a).min(axis=2), 7, np.min)
        gray = i @ np.array([0.299, 0.587, 0.114])
        t = np.maximum(guided(gray, t, 60, 1e-3), 0.1)
        return to_yuv(np.clip(((i - a) / t[..., None] + a) * 255, 0, 255))
    return run


def clahe(clip_limit):
    """Contrast-limited adaptive histogram equalisation of the luma: 8 x 8
    tiles, clip limit in multiples of the mean bin, excess spread over all
    bins, mappings interpolated bilinearly between tile centres."""
    def run(frame):
        y, u, v = frame
        h, w = y.shape
        th, tw = h / 8, w / 8
        maps = np.zeros((8, 8, 256))
        for ty in range(8):
            for tx in range(8):
                tile = y[int(ty * th):int((ty + 1) * th), int(tx * tw):int((tx + 1) * tw)]
                hist = np.bincount(tile.ravel(), minlength=256).astype(np.float64)
                limit = clip_limit * tile.size / 256
                excess = np.maximum(hist - limit, 0).sum()
                hist = np.minimum(hist, limit) + excess / 256
                maps[ty, tx] = np.cumsum(hist) / tile.size * 255
        fy = np.clip((np.arange(h) + 0.5) / th - 0.5, 0, 7)
        fx = np.clip((np.arange(w) + 0.5) / tw - 0.5, 0, 7)
        y0, x0 = np.minimum(fy.astype(int), 6), np.minimum(fx.astype(int), 6)
        wy, wx = (fy - y0)[:, None], (fx - x0)[None, :]
        yi, xi = y0[:, None], x0[None, :]
        out = ((1 - wy) * (1 - wx) * maps[yi, xi, y] + (1 - wy) * wx * maps[yi, xi + 1, y] +
               wy * (1 - wx) * maps[yi + 1, xi, y] + wy * wx * maps[yi + 1, xi + 1, y])
        return np.clip(np.rint(out), 0, 255).astype(np.uint8), u, v
    return run


def lime(gamma):
    """LIME-style enhancement: the illumination map max(R, G, B), smoothed by
    the guided filter on itself (radius 15, eps 1e-3), raised to gamma, and
    every channel divided by it."""
    def run(frame):
        i = to_rgb(*frame) / 255
        t = i.max(axis=2)
        t = np.clip(guided(t, t, 15, 1e-3), 0.01, 1) ** gamma
        return to_yuv(np.clip(i / t[..., None] * 255, 0, 255))
    return run


def frame_by_frame(fn):
    """A reference that takes each frame alone, as one that takes the clip."""
    return lambda frames: [fn(f) for f in frames]


REFERENCES.update({"dcp-%g" % w: frame_by_frame(dark_channel_prior(w)) for w in (0.8, 0.9, 0.95)})
REFERENCES.update({"clahe-%g" % c: frame_by_frame(clahe(c)) for c in (2, 4, 8)})
REFERENCES.update({"lime-%g" % g: frame_by_frame(lime(g)) for g in (0.5, 0.7, 0.9)})


# ------------------------------------------------------------------ runs

class Tools:
    """The norb tool: its temporal denoise modes and its default settings,
    as its help texts state them."""

    def __init__(self, norb):
        self.norb = norb
        texts = {f: subprocess.run([norb, f, "--help"], check=True, stdout=subprocess.PIPE,
                                   universal_newlines=True).stdout for f in ("dehaze", "denoise", "wb", "lowlight", "hdr")}
        # The ghost-free temporal mode (option 1) and --classic for the original.
        self.denoise_modes = "--classic" in texts["denoise"]
        # norb's own mode the default, --documented for the ghost-free one.
        self.own_denoise_default = "--documented" in texts["denoise"]

        def default(function, option):
            return re.search(option + r"[^\n]*\(default (-?\w+)\)", texts[function]).group(1)

        def own(function):
            return "By default norb's own mode" in texts[function] or "By default the steady mode" in texts[function]

        # (method, setting) of each function's default in the report's rows
        strength = {f: "strength %s" % default(f, "--strength N") for f in ("dehaze", "denoise", "lowlight", "hdr")}
        self.defaults = {
            "dehaze": ("norb dehaze own", strength["dehaze"]),
            "denoise": (OWN_DENOISE if self.own_denoise_default else "norb denoise option %d" % (1 if self.denoise_modes else 0),
                        strength["denoise"]),
            "wb": ("norb wb --option %d" % OWN, "-") if own("wb") else ("norb wb", "-"),
            "lowlight": ("norb lowlight own", strength["lowlight"]),
            "hdr": ("norb hdr --option %d" % OWN, strength["hdr"]) if default("hdr", "--style S") == "steady"
            else ("norb hdr --style %s" % default("hdr", "--style S"), strength["hdr"]),
        }

    def denoise_args(self, option):
        if not self.denoise_modes:
            return []
        return ["--classic"] if option == 0 else ["--option", "1"]


def run_norb(norb, function, args, src, dst):
    subprocess.run([norb, function, src, dst, "-q"] + list(args), check=True)


def run_ffmpeg(vf, src, dst):
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-threads", "1", "-i", src, "-filter_threads", "1",
                    "-vf", vf, "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", dst], check=True)


_TRUTH = {}


def measure(job):
    """Runs one setting on one case and scores it (in a worker process)."""
    case_dir, norb, tool, label, args = job
    out = os.path.join(case_dir, "out-%d.y4m" % os.getpid())
    src = os.path.join(case_dir, "input.y4m")
    start = time.monotonic()
    if tool == "input":
        out = src
    elif tool == "numpy":
        write_y4m(out, REFERENCES[args[0]](read_y4m(src).frames, *args[1:]))
    elif tool == "ffmpeg":
        run_ffmpeg(args, src, out)
    else:
        run_norb(norb, tool, args, src, out)
    elapsed = time.monotonic() - start
    frames = read_y4m(out).frames
    if out != src:
        os.remove(out)
    if case_dir not in _TRUTH:
        truth = read_y4m(os.path.join(case_dir, "truth.y4m")).frames
        cuts = [int(c) for c in open(os.path.join(case_dir, "cuts")).read().split()]
        _TRUTH[case_dir] = (truth, region_masks(truth, cuts), cuts)
    truth, masks, cuts = _TRUTH[case_dir]
    if len(frames) != len(truth):
        raise RuntimeError("%s %s: %d frames out of %d" % (tool, label, len(frames), len(truth)))
    r = steadiness(score(frames, truth, masks), cuts)
    # Wall time of the whole run (decode, filter, encode of y4m), one thread.
    r["ms"] = None if tool == "input" else 1000.0 * elapsed / len(frames)
    return r


# --------------------------------------------------------------- settings

OWN = 0x10000  # NORB_MODE_OWN: norb's own mode of a function
# The rows of norb's own denoise mode, and the clips bm3d runs on (it takes
# seconds a frame: short clips only).
OWN_DENOISE = "norb denoise own"
BM3D_CLIPS = ("street8",)


def grid(tools, function, clip=None):
    """(method, setting label, tool, args) of every run of a function. Peers
    come as a default and a grid; the report shows the default and the best."""
    s = range(1, 6)
    rows = []
    if function == "denoise":
        for k in s:
            rows.append((OWN_DENOISE, "strength %d" % k, "denoise", ["--strength", str(k), "--option", str(OWN)]))
        for opt in (0, 1):
            for k in s:
                rows.append(("norb denoise option %d" % opt, "strength %d" % k, "denoise",
                             ["--strength", str(k)] + tools.denoise_args(opt)))
        # The documented spatial path ignores the strength.
        rows.append(("norb denoise --spatial", "any strength", "denoise",
                     ["--spatial"] + (["--documented"] if tools.own_denoise_default else [])))
        rows.append(("hqdn3d", "default", "ffmpeg", "hqdn3d"))
        for ls in [2, 3, 4, 6, 8, 11, 15, 20, 25, 30]:
            rows.append(("hqdn3d", "%d" % ls, "ffmpeg", "hqdn3d=%d" % ls))
        rows.append(("atadenoise", "default", "ffmpeg", "atadenoise"))
        for a in [0.04, 0.08, 0.12, 0.2, 0.3]:
            rows.append(("atadenoise", "0a=1a=2a=%g, b=2a" % a, "ffmpeg",
                         "atadenoise=0a={0}:1a={0}:2a={0}:0b={1}:1b={1}:2b={1}".format(a, 2 * a)))
        rows.append(("nlmeans", "default", "ffmpeg", "nlmeans"))
        for k in [2, 3, 5, 8, 12, 16]:
            rows.append(("nlmeans", "s=%d" % k, "ffmpeg", "nlmeans=s=%d" % k))
        if clip in BM3D_CLIPS:
            # ffmpeg's bm3d (basic estimate, its default block and group
            # settings): its sigma is on its own scale, best at several times
            # the noise's.
            for k in [15, 25, 40, 60, 90]:
                rows.append(("bm3d", "sigma=%d" % k, "ffmpeg", "bm3d=sigma=%d" % k))
    elif function == "lowlight":
        for k in [-8, -4, 0, 2, 5]:
            rows.append(("norb lowlight own", "strength %d" % k, "lowlight",
                         ["--option", str(OWN), "--strength", str(k)]))
        for k in [-44, -30, -20, -15, -10, -8, -6, -4, -2, -1, 0, 1, 2, 3, 4, 5]:
            rows.append(("norb lowlight", "strength %d" % k, "lowlight", ["--strength", str(k), "--documented"]))
        for c in (2, 4, 8):
            rows.append(("CLAHE (numpy)", "clip %g, 8 x 8 tiles" % c, "numpy", ("clahe-%g" % c,)))
        for g in (0.5, 0.7, 0.9):
            rows.append(("LIME-style (numpy)", "γ %g" % g, "numpy", ("lime-%g" % g,)))
        rows.append(("eq gamma", "default", "ffmpeg", "eq"))
        for g in [1.2, 1.4, 1.6, 1.8, 2.0, 2.2, 2.6, 3.0]:
            rows.append(("eq gamma", "gamma=%g" % g, "ffmpeg", "eq=gamma=%g" % g))
        rows.append(("curves", "preset lighter", "ffmpeg", "curves=preset=lighter"))
        for yv in [0.35, 0.45, 0.55, 0.65]:
            rows.append(("curves", "0/0 0.25/%g 1/1" % yv, "ffmpeg", "curves=all='0/0 0.25/%g 1/1'" % yv))
        rows.append(("colorlevels", "default", "ffmpeg", "colorlevels"))
        for m in [0.4, 0.5, 0.6, 0.7, 0.8]:
            rows.append(("colorlevels", "imax=%g" % m, "ffmpeg", "colorlevels=rimax={0}:gimax={0}:bimax={0}".format(m)))
        rows.append(("normalize", "default", "ffmpeg", "normalize"))
        for k in [0.25, 0.5, 0.75]:
            rows.append(("normalize", "strength=%g" % k, "ffmpeg", "normalize=strength=%g" % k))
    elif function == "dehaze":
        for k in s:
            rows.append(("norb dehaze own", "strength %d" % k, "dehaze", ["--option", str(OWN), "--strength", str(k)]))
        for w in (0.8, 0.9, 0.95):
            rows.append(("dark channel (numpy)", "ω %g" % w, "numpy", ("dcp-%g" % w,)))
        for k in s:
            for sat in s:
                rows.append(("norb dehaze", "strength %d saturation %d" % (k, sat), "dehaze",
                             ["--strength", str(k), "--saturation", str(sat), "--documented"]))
        rows.append(("eq contrast", "default", "ffmpeg", "eq"))
        for c in [1.3, 1.6, 2.0, 2.5, 3.0]:
            for b in [-0.1, -0.2, -0.3, -0.4]:
                rows.append(("eq contrast", "contrast=saturation=%g brightness=%g" % (c, b), "ffmpeg",
                             "eq=contrast={0}:saturation={0}:brightness={1}".format(c, b)))
        rows.append(("colorlevels", "default", "ffmpeg", "colorlevels"))
        for m in [0.2, 0.3, 0.4, 0.5]:
            rows.append(("colorlevels", "imin=%g" % m, "ffmpeg", "colorlevels=rimin={0}:gimin={0}:bimin={0}".format(m)))
        rows.append(("normalize", "default", "ffmpeg", "normalize"))
        for k in [0.25, 0.5, 0.75]:
            rows.append(("normalize", "strength=%g" % k, "ffmpeg", "normalize=strength=%g" % k))
    elif function == "wb":
        rows.append(("norb wb", "-", "wb", ["--documented"]))
        rows.append(("norb wb --option %d" % OWN, "-", "wb", ["--option", str(OWN)]))
        rows.append(("shades-of-gray (numpy)", "p 6", "numpy", ("shades-of-gray", 6)))
        rows.append(("white-patch (numpy)", "99.5 %", "numpy", ("white-patch",)))
        rows.append(("grayworld", "default", "ffmpeg", "grayworld"))
        rows.append(("normalize", "default", "ffmpeg", "normalize"))
        for k in [0.25, 0.5, 0.75]:
            rows.append(("normalize", "strength=%g" % k, "ffmpeg", "normalize=strength=%g" % k))
    elif function == "hdr":
        for style in ("dark", "always"):
            for k in range(1, 11):
                rows.append(("norb hdr --style %s" % style, "strength %d" % k, "hdr",
                             ["--strength", str(k), "--style", style]))
        for k in range(1, 11):
            rows.append(("norb hdr --option %d" % OWN, "strength %d" % k, "hdr",
                         ["--strength", str(k), "--option", str(OWN)]))
        for a in (0.18, 0.3, 0.45):
            rows.append(("reinhard (numpy)", "key %g" % a, "numpy", ("reinhard", a)))
        rows.append(("eq gamma", "default", "ffmpeg", "eq"))
        for g in [1.2, 1.4, 1.6, 1.8, 2.0, 2.2, 2.6]:
            rows.append(("eq gamma", "gamma=%g" % g, "ffmpeg", "eq=gamma=%g" % g))
        rows.append(("tonemap", "default", "ffmpeg", "format=gbrpf32le,tonemap=reinhard:desat=0,format=yuv420p"))
        for p in [0.5, 1.0, 2.0]:
            rows.append(("tonemap", "reinhard param=%g" % p, "ffmpeg",
                         "format=gbrpf32le,tonemap=reinhard:param=%g:desat=0,format=yuv420p" % p))
    return rows


# Cases: (function, clip, damage). Denoise runs on every clip but the
# exposure clips; dehaze and low light on the clips without cuts (the short
# form has only the one); HDR and white balance on those and the cut clip,
# and HDR on the exposures clip with its own truth and on the fade.
def cases(names):
    out = []
    for clip in [n for n in names if n in ("street", "pan", "cuts")] or \
            [n for n in names if n not in ("exposures", "fade", "aloe")]:
        out += [("denoise", clip, d) for d in ("noise5", "noise10", "noise20")]
    extra = [("street", d) for d in ("noise3", "noise25", "poisson-gauss", "dark-sensor", "x264-crf30",
                                     "x264-crf35")]
    extra += [("fast", "noise10"), ("fast", "poisson-gauss"), ("upscaled-1080p", "noise10"),
              ("upscaled-1080p", "poisson-gauss"), ("cuts", "poisson-gauss")]
    extra += [("street8", d) for d in ("noise5", "noise10", "noise20")]
    out += [("denoise", c, d) for c, d in extra if c in names]
    plain = [n for n in names if n in ("street", "pan")] or [n for n in names if n == "cuts"]
    for clip in plain + [n for n in names if n == "aloe"]:
        out += [("lowlight", clip, d) for d in ("gamma", "gamma3", "offset", "linear", "dark-noise", "clean")]
        out += [("dehaze", clip, d) for d in ("haze", "haze-graded", "haze-tint", "clean")]
        if clip == "aloe":
            out += [("dehaze", clip, "haze-depth")]
    # HDR and white balance run on the clips with cuts and fades as well.
    for clip in plain + [n for n in names if n == "cuts" and n not in plain]:
        out += [("wb", clip, d) for d in ("warm", "cool", "green", "mild-warm", "clean")]
        out += [("hdr", clip, d) for d in ("gamma", "gamma3", "offset", "linear", "clean")]
    for clip in [n for n in names if n in ("exposures", "fade")]:
        out += [("hdr", clip, "first-under" if clip == "exposures" else "clean"), ("wb", clip, "clean")]
    return out


# ----------------------------------------------------------------- tables

def fmt(x, digits=2):
    return "-" if x is None else "%.*f" % (digits, x)


def key(function):
    """The score a function is ranked by: chroma PSNR for white balance
    (it leaves luma alone), luma PSNR for the others."""
    return "uv" if function == "wb" else "y"


def best_of(rows, k, want):
    """The (label, result) of the best row of method want by score k."""
    found = None
    for method, label, _tool, _args, r in rows:
        if want(method, label) and (found is None or r[k] > found[1][k]):
            found = (label, r)
    return found


def table_rows(function, rows):
    """Every norb setting, each peer at its default and at its best setting
    (by the function's score)."""
    k, out = key(function), []
    for method, label, tool, _args, r in rows:
        if tool == "ffmpeg" and label != "default":
            best = best_of(rows, k, lambda m, lab, method=method: m == method and lab != "default")
            if best[0] != label:
                continue
            label = "best: " + label
        out.append((method, label, r))
    return out


def summary(out, tools, layout, results):
    out.append("\n## Summary\n")
    out.append("Luma PSNR in dB (chroma PSNR for wb) of the input, of the tool's default, of the best norb setting "
               "and of the best ffmpeg filter at its best setting.\n")
    out.append("| function | clip | damage | input | norb default | best norb setting | best ffmpeg filter |")
    out.append("|---|---|---|---|---|---|---|")
    for function, clip, damage, rows, first in layout:
        measured = [row + (results[first + i],) for i, row in enumerate(rows)]
        k = key(function)
        dm, dl = tools.defaults[function]
        default = best_of(measured, k, lambda m, lab: (m, lab) == (dm, dl))
        norb = best_of(measured, k, lambda m, lab: m.startswith("norb"))
        norb_method = [m for m, lab, _t, _a, r in measured if r is norb[1]][0]
        norb_setting = " ".join(w for w in (norb_method.split(" ", 2)[2:] + [norb[0]]) if w != "-")
        peer = best_of(measured, k, lambda m, lab: not m.startswith("norb") and m != "input" and "numpy" not in m)
        peer_method = [m for m, lab, _t, _a, r in measured if r is peer[1]][0]
        out.append("| %s | %s | %s | %s | %s | %s %s | %s (%s %s) |" % (
            function, clip.name, damage, fmt(measured[0][4][k]), fmt(default[1][k]) if default else "-",
            fmt(norb[1][k]), "(%s)" % norb_setting if norb_setting else "", fmt(peer[1][k]), peer_method, peer[0]))


def steadiness_table(out, tools, layout, results):
    """Every function's temporal steadiness at the tool's default against the
    input: the largest within-scene step of mean luma and of mean chroma."""
    out.append("\n## Temporal steadiness\n")
    out.append("Largest frame-to-frame change of mean luma (Y) and of mean U or V (C) within a scene, in levels, of "
               "the input and of the tool's default; the goal is no step above the input's plus 2.\n")
    out.append("| function | clip | damage | input Y | default Y | input C | default C |")
    out.append("|---|---|---|---|---|---|---|")
    for function, clip, damage, rows, first in layout:
        measured = {(m, lab): results[first + i] for i, (m, lab, _t, _a) in enumerate(rows)}
        r, base = measured.get(tools.defaults[function]), measured[("input", "-")]
        if r is None or base["step_y"] is None:
            continue
        out.append("| %s | %s | %s | %s | %s | %s | %s |" % (
            function, clip.name, damage, fmt(base["step_y"]), fmt(r["step_y"]), fmt(base["step_c"]),
            fmt(r["step_c"])))


# The steady modes' rows at their defaults (strength 5 for HDR), beside the
# documented defaults and the numpy references.
STEADY = {"hdr": ("norb hdr --option %d" % OWN, "strength 5"), "wb": ("norb wb --option %d" % OWN, "-")}
REFERENCE = {"hdr": "reinhard (numpy)", "wb": "shades-of-gray (numpy)"}


def scene_psnr(r, clip):
    """Luma PSNR of each scene of a clip, from the per-frame figures."""
    bounds = [0] + clip.cuts + [len(r["frames"])]
    mse = [255.0 * 255.0 / 10 ** (p / 10) for p in r["frames"]]
    return [psnr(sum(mse[a:b]), b - a) for a, b in zip(bounds, bounds[1:])]


def steady_modes(out, tools, layout, results):
    """HDR and white balance: the steady modes at their defaults beside the
    input, the documented default and the references, with steadiness."""
    out.append("\n## Steady modes of HDR and white balance (option NORB_MODE_OWN = %d)\n" % OWN)
    out.append("Luma PSNR for HDR, chroma (UV) PSNR for white balance, in dB. Steps: the largest within-scene change "
               "of mean luma (HDR) or mean U or V (white balance), in levels. The reference is the best of the numpy "
               "rows (Reinhard with an exposure-invariant key; shades of grey p 6 for white balance).\n")
    out.append("| function | clip | damage | input | documented default | steady default | steady best "
               "| reference | step: input | step: documented | step: steady |")
    out.append("|---|---|---|---|---|---|---|---|---|---|---|")
    per_scene = []
    for function, clip, damage, rows, first in layout:
        if function not in STEADY:
            continue
        measured = [row + (results[first + i],) for i, row in enumerate(rows)]
        by = {(m, lab): r for m, lab, _t, _a, r in measured}
        k, step = key(function), "step_y" if function == "hdr" else "step_c"
        base, doc, steady = by[("input", "-")], by.get(tools.defaults[function]), by[STEADY[function]]
        best = best_of(measured, k, lambda m, lab, f=function: m == STEADY[f][0])
        ref = best_of(measured, k, lambda m, lab, f=function: m == REFERENCE[f])
        out.append("| %s | %s | %s | %s | %s | %s | %s (%s) | %s (%s) | %s | %s | %s |" % (
            function, clip.name, damage, fmt(base[k]), fmt(doc[k]) if doc else "-", fmt(steady[k]), fmt(best[1][k]),
            best[0], fmt(ref[1][k]), ref[0], fmt(base[step]), fmt(doc[step]) if doc else "-", fmt(steady[step])))
        if function == "hdr" and clip.cuts:
            per_scene.append((clip, damage, [("input", base), ("documented default", doc), ("steady default", steady),
                                             ("reference " + ref[0], ref[1])]))
    for clip, damage, named in per_scene:
        out.append("\nHDR on %s (%s): luma PSNR per scene:\n"
                   % (clip.name, damage))
        out.append("| row | " + " | ".join("scene %d" % (i + 1) for i in range(len(clip.cuts) + 1)) + " |")
        out.append("|---|" + "---|" * (len(clip.cuts) + 1))
        for name, r in named:
            if r is not None:
                out.append("| %s | %s |" % (name, " | ".join(fmt(x) for x in scene_psnr(r, clip))))


def steady_goals(out, tools, layout, results):
    """The steady modes' goals at their defaults, each with what was measured."""
    checks = []  # (goal, case, measured, met)
    sog_within, sog_cases = 0, 0
    for function, clip, damage, rows, first in layout:
        if function not in STEADY:
            continue
        by = {(m, lab): results[first + i] for i, (m, lab, _t, _a) in enumerate(rows)}
        base, r = by[("input", "-")], by[STEADY[function]]
        case = "%s, %s" % (clip.name, damage)
        step = "step_y" if function == "hdr" else "step_c"
        if base[step] is not None:
            checks.append(("%s: no within-scene step above the input's + 2" % function, case,
                           "%.2f (input %.2f)" % (r[step], base[step]), r[step] <= base[step] + 2))
        if function == "hdr":
            if damage == "clean" and base["mean"] >= 90:
                checks.append(("hdr: at least 35 dB on well-exposed footage", case, fmt(r["y"]), r["y"] >= 35))
            if damage == "linear":
                checks.append(("hdr: at least the input + 8 dB on linear darkening", case,
                               "%s (input %s)" % (fmt(r["y"]), fmt(base["y"])), r["y"] >= base["y"] + 8))
            if damage == "first-under":
                got, was = scene_psnr(r, clip), scene_psnr(base, clip)
                checks.append(("hdr: the under-exposed shot lifted towards its truth", case + ", scene 1",
                               "%s (input %s)" % (fmt(got[0]), fmt(was[0])), got[0] > was[0]))
                for i in range(1, len(got)):
                    checks.append(("hdr: normal and dark-by-design shots within 0.5 dB of the input",
                                   "%s, scene %d" % (case, i + 1), "%s (input %s)" % (fmt(got[i]), fmt(was[i])),
                                   got[i] >= was[i] - 0.5))
        else:
            if damage == "clean":
                checks.append(("wb: at least 40 dB UV PSNR without a cast", case, fmt(r["uv"]), r["uv"] >= 40))
            else:
                checks.append(("wb: never below the input on a cast", case,
                               "%s (input %s)" % (fmt(r["uv"]), fmt(base["uv"])), r["uv"] >= base["uv"]))
                sog = by[("shades-of-gray (numpy)", "p 6")]
                sog_cases += 1
                sog_within += r["uv"] >= sog["uv"] - 2
    out.append("\n## Goals of the steady modes at their defaults\n")
    out.append("| goal | case | measured | met |")
    out.append("|---|---|---|---|")
    for goal, case, measured, met in checks:
        out.append("| %s | %s | %s | %s |" % (goal, case, measured, "yes" if met else "**no**"))
    if sog_cases:
        out.append("| wb: within 2 dB of shades of grey on 3/4 of the cast cases | all | %d of %d | %s |" % (
            sog_within, sog_cases, "yes" if 4 * sog_within >= 3 * sog_cases else "**no**"))


AFTER_CUT = 5  # frames after each cut that the ghost measures look at


def below_after_cuts(clip, r, noisy):
    """Frames 0 .. AFTER_CUT - 1 after the cuts where r is below the noisy
    input, and the lowest margin over the noisy input among them all."""
    margins = [r["frames"][c + o] - noisy[c + o] for c in clip.cuts for o in range(AFTER_CUT) if c + o < len(noisy)]
    return sum(1 for m in margins if m < 0), min(margins) if margins else None


def denoise_cases(layout, results):
    """(clip, damage, rows with their results) of every denoise case."""
    for function, clip, damage, rows, first in layout:
        if function == "denoise":
            yield clip, damage, [row + (results[first + i],) for i, row in enumerate(rows)]


def temporal_modes(out, tools, layout, results):
    """The temporal modes at the tool's default strength against the noisy
    input and each other: after cuts, in moving areas and on still content."""
    strength = tools.defaults["denoise"][1]
    out.append("\n## Temporal denoise: ghost-free (option 1) and classic (option 0)\n")
    out.append("Both modes at the tool's default %s. After a cut: frames 0 to %d of each new scene below the noisy "
               "input, and the lowest margin over it. Moving and still: luma PSNR of the blocks whose clean content "
               "changed (or did not change, against both neighbours) from the frame before.\n"
               % (strength, AFTER_CUT - 1))
    out.append("| clip | damage | input Y | option 0 Y | option 1 Y | frames below input after a cut (0 / 1) "
               "| option 1 − input, lowest after a cut | moving: input | moving: option 0 | moving: option 1 "
               "| still: option 0 | still: option 1 | still: 1 − 0 |")
    out.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for clip, damage, rows in denoise_cases(layout, results):
        measured = {(m, lab): r for m, lab, _t, _a, r in rows}
        noisy = measured[("input", "-")]
        modes = [measured.get(("norb denoise option %d" % o, strength)) for o in (0, 1)]
        if None in modes:
            continue
        (b0, _), (b1, low) = (below_after_cuts(clip, r, noisy["frames"]) for r in modes)
        gap = None if None in (modes[1]["still"], modes[0]["still"]) else modes[1]["still"] - modes[0]["still"]
        out.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            clip.name, damage, fmt(noisy["y"]), fmt(modes[0]["y"]), fmt(modes[1]["y"]),
            "%d / %d" % (b0, b1) if clip.cuts else "-", fmt(low) if clip.cuts else "-", fmt(noisy["moving"]),
            fmt(modes[0]["moving"]), fmt(modes[1]["moving"]), fmt(modes[0]["still"]), fmt(modes[1]["still"]),
            "-" if gap is None else "%+.2f" % gap))


# The cases the own denoise mode's settings were chosen on; every other case
# is held out.
TUNED = {(c, d) for c in ("street", "pan", "cuts") for d in ("noise5", "noise10", "noise20")}
PEERS = ("hqdn3d", "atadenoise")


def own_mode(out, layout, results):
    """norb's own denoise mode at strength 2 (1x its noise model) against the
    best real-time peer, bm3d's best, the noisy input's chroma and moving
    areas, and the frames after cuts."""
    setting = "strength 2"
    out.append("\n## Own denoise mode (option %d)\n" % OWN)
    out.append("The mode at %s (its noise model at 1x). Best peer: the better of %s at its best setting over the "
               "grid. bm3d: its best over its grid, on the short clip only. After a cut: frames 0 to %d of each new "
               "scene below the noisy input. Times: wall time per frame of the whole run (y4m in and out), one "
               "thread. Held out: cases the mode's settings were not chosen on.\n" % (setting, " and ".join(PEERS),
                                                                                    AFTER_CUT - 1))
    out.append("| clip | damage | held out | input Y | own Y | best peer Y | own − peer | bm3d Y | own − bm3d "
               "| input UV | own UV | own − input UV | own UV SSIM | moving: input | moving: own "
               "| below input after a cut | own ms / frame | peer ms / frame |")
    out.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for clip, damage, measured in denoise_cases(layout, results):
        noisy = [r for m, _l, _t, _a, r in measured if m == "input"][0]
        own = best_of(measured, "y", lambda m, lab: (m, lab) == (OWN_DENOISE, setting))
        peer = best_of(measured, "y", lambda m, lab: m in PEERS and lab != "default")
        bm3d = best_of(measured, "y", lambda m, lab: m == "bm3d")
        if own is None or peer is None:
            continue
        o, p = own[1], peer[1]
        below = below_after_cuts(clip, o, noisy["frames"])[0] if clip.cuts else None
        out.append("| %s | %s | %s | %s | %s | %s | %+.2f | %s | %s | %s | %s | %+.2f | %s | %s | %s | %s | %s | %s |"
                   % (clip.name, damage, "no" if (clip.name, damage) in TUNED else "yes", fmt(noisy["y"]),
                      fmt(o["y"]), fmt(p["y"]), o["y"] - p["y"], fmt(bm3d[1]["y"]) if bm3d else "-",
                      "%+.2f" % (o["y"] - bm3d[1]["y"]) if bm3d else "-", fmt(noisy["uv"]), fmt(o["uv"]),
                      o["uv"] - noisy["uv"], fmt(o["uv_ssim"], 4), fmt(noisy["moving"]), fmt(o["moving"]),
                      "-" if below is None else str(below), fmt(o["ms"], 1), fmt(p["ms"], 1)))


def own_goals(out, tools, layout, results):
    """The own modes of dehaze and low light at their defaults against the
    goals they were built to."""
    lines = []
    for function, clip, damage, rows, first in layout:
        if function not in ("dehaze", "lowlight"):
            continue
        measured = {(m, lab): results[first + i] for i, (m, lab, _t, _a) in enumerate(rows)}
        own = measured.get(("norb %s own" % function, "strength %d" % (4 if function == "dehaze" else 0)))
        if own is None:
            continue
        inp = measured[("input", "-")]
        if function == "dehaze":
            refs = [measured[("dark channel (numpy)", "ω %g" % w)]["y"] for w in (0.8, 0.9, 0.95)]
            ref = "%s / %s" % (fmt(measured[("dark channel (numpy)", "ω 0.95")]["y"]), fmt(max(refs)))
        else:
            clahe_best = max(measured[("CLAHE (numpy)", "clip %g, 8 x 8 tiles" % c)]["y"] for c in (2, 4, 8))
            lime_best = max(measured[("LIME-style (numpy)", "γ %g" % g)]["y"] for g in (0.5, 0.7, 0.9))
            ref = "%s / %s" % (fmt(clahe_best), fmt(lime_best))
        lines.append("| %s | %s%s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            function, clip.name, " (held out)" if clip.held_out else "", damage, fmt(inp["y"]), fmt(own["y"]),
            fmt(own["y"] - inp["y"]), ref, fmt(inp["uv"]), fmt(own["uv"]), fmt(own["sat"]),
            "%s / %s" % (fmt(inp["step_y"]), fmt(own["step_y"]))))
    if not lines:
        return
    out.append("\n## Own modes of dehaze and low light\n")
    out.append("Each own mode at its default (`--option %d`: dehaze strength 4, low light strength 0) against the "
               "input and the numpy references (dehaze: dark channel prior at ω 0.95 / best of ω 0.8, 0.9, 0.95; "
               "low light: best CLAHE / best LIME-style). Saturation: mean chroma distance from grey against the "
               "truth's. Step: the largest change of mean luma from one frame to the next within a scene, input / "
               "output.\n" % OWN)
    out.append("| function | clip | damage | input Y | own Y | own − input | references Y | input UV | own UV "
               "| saturation × truth | step |")
    out.append("|---|---|---|---|---|---|---|---|---|---|---|")
    out.extend(lines)


def print_case(out, function, clip, damage, rows):
    out.append("\n### %s: %s, %s\n" % (function, clip.name, DAMAGE[damage][0]))
    out.append("| method | setting | Y PSNR | Y SSIM | UV PSNR | UV SSIM | moving Y PSNR | still Y PSNR | mean Y "
               "| Y ≤ 16 % | Y ≥ 235 % | ms / frame |")
    out.append("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for method, label, r in table_rows(function, rows):
        out.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            method, label, fmt(r["y"]), fmt(r["ssim"], 4), fmt(r["uv"]), fmt(r["uv_ssim"], 4), fmt(r["moving"]),
            fmt(r["still"]), fmt(r["mean"], 1), fmt(r["low"], 1), fmt(r["high"], 1), fmt(r.get("ms"), 1)))
    if clip.cuts and function == "denoise":
        offsets = range(-1, 5)
        out.append("\nLuma PSNR per frame around the cuts (mean over the %d cuts; 0 is the first frame of the new "
                   "scene), and frames after a cut below the noisy input:\n" % len(clip.cuts))
        out.append("| method | setting | " + " | ".join("%+d" % o for o in offsets) + " | below input |")
        out.append("|---|---|" + "---|" * len(offsets) + "---|")
        noisy = [r for m, _l, _t, _a, r in rows if m == "input"][0]["frames"]
        for method, label, r in table_rows(function, rows):
            cells = []
            for o in offsets:
                vals = [r["frames"][c + o] for c in clip.cuts if 0 <= c + o < len(r["frames"])]
                cells.append(fmt(float(np.mean(vals))))
            below = below_after_cuts(clip, r, noisy)[0]
            out.append("| %s | %s | %s | %d |" % (method, label, " | ".join(cells), below))


def build_case(tmp, clip, damage, index):
    case_dir = os.path.join(tmp, "case-%d" % index)
    os.makedirs(case_dir)
    # A damage that changes the scene itself (a darker exposure) says what
    # its clean picture is.
    scene = getattr(DAMAGE[damage][1], "truth", lambda f: f)
    truth = [to_yuv(scene(f)) for f in clip.rgb]
    write_y4m(os.path.join(case_dir, "truth.y4m"), truth)
    write_y4m(os.path.join(case_dir, "input.y4m"), damaged(clip, damage, truth))
    with open(os.path.join(case_dir, "cuts"), "w") as f:
        f.write(" ".join(str(c) for c in clip.cuts))
    return case_dir


def report(args):
    tools = Tools(args.norb)
    all_clips = clips(args.short)
    tmp = tempfile.mkdtemp(prefix="norb-quality-")
    out = []
    try:
        jobs, layout = [], []
        chosen = [c for c in cases(list(all_clips)) if not args.only or c[0] in args.only]
        for index, (function, name, damage) in enumerate(chosen):
            case_dir = build_case(tmp, all_clips[name], damage, index)
            rows = [("input", "-", "input", None)] + grid(tools, function, name)
            layout.append((function, all_clips[name], damage, rows, len(jobs)))
            jobs += [(case_dir, args.norb, tool, label, a) for _m, label, tool, a in rows]
        with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
            results = list(pool.map(measure, jobs))
        form = "short form (tests/data)" if args.short else "full form (opencv-doc footage)"
        out.append("Quality report, %s; seed %d; %s.\n" % (form, SEED, subprocess.run(
            ["ffmpeg", "-version"], stdout=subprocess.PIPE, universal_newlines=True).stdout.splitlines()[0]))
        if not tools.denoise_modes:
            out.append("This build of the tool has no temporal denoise modes yet: option 1 rows repeat option 0.\n")
        out.append("Clips:\n")
        for c in all_clips.values():
            out.append("- `%s`: %s" % (c.name, c.what))
        out.append("\nEach ffmpeg filter shows its default and its best setting over the grid the script tries (by "
                   "luma PSNR; by chroma PSNR for white balance). Moving Y PSNR: luma PSNR over the 8 x 8 blocks "
                   "whose clean content changed from the frame before; still Y PSNR: over those whose clean "
                   "content changed by less than 1 from the frame before and the frame after. Y ≤ 16 and Y ≥ 235: "
                   "the share of luma samples at or beyond black and white.")
        summary(out, tools, layout, results)
        steady_modes(out, tools, layout, results)
        steady_goals(out, tools, layout, results)
        steadiness_table(out, tools, layout, results)
        own_mode(out, layout, results)
        temporal_modes(out, tools, layout, results)
        own_goals(out, tools, layout, results)
        out.append("\n## Tables")
        for function, clip, damage, rows, first in layout:
            measured = [row + (results[first + i],) for i, row in enumerate(rows)]
            print_case(out, function, clip, damage, measured)
    finally:
        shutil.rmtree(tmp)
    text = "\n".join(out) + "\n"
    if args.update:
        doc = open(args.update).read() if os.path.exists(args.update) else MARKER + "\n"
        head = doc.split(MARKER)[0]
        with open(args.update + ".tmp", "w") as f:
            f.write(head + MARKER + "\n\n" + text)
        os.replace(args.update + ".tmp", args.update)
    sys.stdout.write(text)


# ---------------------------------------------------------------- gallery

def gallery(args):
    """Before/after pictures of real frames: each function at the tool's
    default and at one other setting, and the two temporal denoise modes on a
    moving scene and after a cut."""
    tools = Tools(args.norb)
    d = FOOTAGE
    w, h = 272, 204  # small pictures: the gallery stays under 3 MB

    def scene(path, first, count, x=0, y=0, crop="384:288"):
        return decode_rgb(path, w, h, first, count, "crop=%s:%d:%d,scale=%d:%d" % (crop, x, y, w, h))

    street = Clip("street", "", [scene(d + "/vtest.avi", 100, 12, crop="768:576")])
    houses = Clip("houses", "", [scene(d + "/leuvenA.jpg", 0, 1, 180, 140)])
    cuts = Clip("cuts", "", [scene(d + "/vtest.avi", 300, 6, crop="768:576"),
                             scene(d + "/building.jpg", 0, 1, 300, 120) * 6])
    # (picture, caption, clip, damage, function, args, preview frame)
    def default(function):
        method, setting = tools.defaults[function]
        return "%s at the tool's default (%s)" % (function, " ".join(method.split(" ")[2:] + [setting]).strip())

    shots = [
        ("dehaze-default", default("dehaze") + ", on graded haze", houses, "haze-graded", "dehaze", [], 0),
        ("dehaze-strength5-saturation3", "dehaze --strength 5 --saturation 3, on graded haze", houses,
         "haze-graded", "dehaze", ["--strength", "5", "--saturation", "3"], 0),
        ("denoise-spatial", "denoise --spatial, on noise σ 10 (people walking)", street, "noise10", "denoise",
         ["--spatial"], 6),
        ("denoise-classic-cut", "temporal denoise option 0 (the original mode), first frame after a cut", cuts,
         "noise10", "denoise", tools.denoise_args(0), 7),
        ("denoise-option1-cut", "temporal denoise option 1 (ghost-free), first frame after a cut", cuts, "noise10",
         "denoise", tools.denoise_args(1), 7),
        ("denoise-classic-moving", "temporal denoise option 0, on noise σ 10 (people walking)", street, "noise10",
         "denoise", tools.denoise_args(0), 9),
        ("denoise-option1-moving", default("denoise") + ", on noise σ 10 (people walking)", street, "noise10",
         "denoise", [], 9),
        ("denoise-own-cut", "norb's own denoise mode (--option %d), first frame after a cut" % OWN, cuts,
         "noise10", "denoise", ["--option", str(OWN)], 7),
        ("denoise-own-moving", "norb's own denoise mode, on noise σ 10 on Y, U and V (people walking: the chroma "
         "speckle too)", street, "noise10", "denoise", ["--option", str(OWN)], 9),
        ("wb-warm", "wb on a warm cast", houses, "warm", "wb", [], 0),
        ("wb-cool", "wb on a cool cast", street, "cool", "wb", [], 6),
        ("dehaze-own", "dehaze's own mode (--option %d --strength 4), on graded haze" % OWN, houses, "haze-graded",
         "dehaze", ["--option", str(OWN), "--strength", "4"], 0),
        ("dehaze-own-clean", "dehaze's own mode, on clean footage (left as it is)", street, "clean", "dehaze",
         ["--option", str(OWN), "--strength", "4"], 6),
        ("lowlight-own", "low light's own mode (--option %d --strength 0), on a dark scene (gamma 3)" % OWN, street,
         "gamma3", "lowlight", ["--option", str(OWN), "--strength", "0"], 6),
        ("lowlight-own-clean", "low light's own mode, on well-exposed footage (left as it is)", street, "clean",
         "lowlight", ["--option", str(OWN), "--strength", "0"], 6),
        ("lowlight-default", default("lowlight") + ", on a dark scene (gamma 3)", street, "gamma3", "lowlight", [],
         6),
        ("lowlight-strength3", "lowlight --strength 3, on a dark scene (gamma 3)", street, "gamma3", "lowlight",
         ["--strength", "3"], 6),
        ("lowlight-clean", default("lowlight") + ", on well-exposed footage (not what it is for)", street, "clean",
         "lowlight", [], 6),
        ("wb-steady-warm", "wb --option %d (steady mode) on a warm cast" % OWN, houses, "warm", "wb",
         ["--option", str(OWN)], 0),
        ("wb-steady-neutral", "wb --option %d (steady mode) on footage without a cast" % OWN, street, "clean", "wb",
         ["--option", str(OWN)], 6),
        ("hdr-steady-under", "hdr --option %d (steady mode), last frame of an under-exposed shot before a cut" % OWN,
         cuts, "first-under", "hdr", ["--option", str(OWN)], 5),
        ("hdr-steady-after-cut", "hdr --option %d (steady mode), first frame of the normal shot after the cut" % OWN,
         cuts, "first-under", "hdr", ["--option", str(OWN)], 6),
        ("hdr-default", default("hdr") + ", on a dark scene (gamma 3)", street, "gamma3", "hdr", [], 6),
        ("hdr-always-strength1", "hdr --style always --strength 1, on a dark scene (gamma 3)", street, "gamma3",
         "hdr", ["--style", "always", "--strength", "1"], 6),
    ]
    os.makedirs(args.out_dir, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="norb-gallery-")
    lines = []
    try:
        for name, caption, clip, damage, function, a, frame in shots:
            src, dst = os.path.join(tmp, "in.y4m"), os.path.join(tmp, "out.y4m")
            write_y4m(src, damaged(clip, damage, [to_yuv(f) for f in clip.rgb]))
            png = os.path.join(args.out_dir, name + ".png")
            run_norb(args.norb, function, a + ["--preview", png, "--preview-frame", str(frame)], src, dst)
            command = " ".join(["norb", function] + a)
            lines.append((name, caption, command))
    finally:
        shutil.rmtree(tmp)
    rel = os.path.relpath(args.out_dir, os.path.dirname(os.path.abspath(args.markdown)))
    with open(args.markdown, "w") as f:
        f.write("# Gallery\n\nBefore (left) and after (right) on real frames of OpenCV's sample footage "
                "(Debian's opencv-doc), damaged with a fixed seed as in the quality report (docs/quality.md). "
                "Written by `scripts/gallery.sh`; re-run it after a change.\n")
        if not tools.denoise_modes:
            f.write("\nThis build of the tool has no temporal denoise modes yet: the option 1 pictures repeat "
                    "option 0.\n")
        for name, caption, command in lines:
            f.write("\n## %s\n\n`%s`\n\n![%s](%s/%s.png)\n" % (caption, command, caption, rel, name))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="command", required=True)
    r = sub.add_parser("report")
    r.add_argument("--short", action="store_true")
    r.add_argument("--update", help="replace the tables of this markdown file")
    r.add_argument("--jobs", type=int, default=4)
    r.add_argument("--only", action="append", metavar="FUNCTION",
                   help="run the cases of this function only (repeatable; for work on one function)")
    r.add_argument("norb")
    g = sub.add_parser("gallery")
    g.add_argument("norb")
    g.add_argument("markdown")
    g.add_argument("out_dir")
    args = p.parse_args()
    {"report": report, "gallery": gallery}[args.command](args)


if __name__ == "__main__":
    main()
