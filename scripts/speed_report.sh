#!/usr/bin/env bash
# Prints the speed table: time per frame of each function at 1920 x 1080,
# 3648 x 2736, 3840 x 2160 and 7680 x 4320, in each kernel form this processor runs (all in one process,
# one instance per form), beside a memcpy of one frame; then the norb tool's
# own time per frame, file to file (a 1080p y4m clip of `norb sample` to
# /dev/null), beside the library's best time and the time to read a frame of
# the clip. Uses build/ (run scripts/test.sh first, or pass another build
# directory).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bench="$build/bench/bench_speed"
[ -x "$bench" ] || { echo "speed_report: $bench is missing; build first" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
forms=(scalar ssse3 avx2 avx512 avx512vbmi)
# One core for the whole run: the last one, or NORB_BENCH_CPU (on a shared
# machine, a core nobody else is pinned to).
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "${NORB_BENCH_CPU:-$(($(nproc) - 1))}"); fi
NORB_LOG_FILE="$tmp/norb.log" "${pin[@]}" "$bench" --benchmark_format=csv \
  --benchmark_min_time=0.3 2>/dev/null | grep -v '^name' >"$tmp/speed.csv" || true
python3 - "$tmp/speed.csv" "${forms[@]}" <<'PY' | tee "$tmp/table.md"
import csv, sys
path, forms = sys.argv[1], sys.argv[2:]
rows, names = {}, []
for rec in csv.reader(open(path)):
    if len(rec) < 4 or rec[0].startswith("name"):
        continue
    parts = rec[0].strip('"').split("/")
    name, form, real_ms = "/".join(parts[:2]), parts[2], float(rec[3])
    if name not in names:
        names.append(name)
    rows.setdefault(name, {})[form] = real_ms
print("| function | frame | " + " | ".join(f"{f} ms" for f in forms) + " | fps (best) |")
print("|---|---|" + "---|" * len(forms) + "---|")
for name in names:
    fn, size = name.split("/")
    times = [rows[name].get(f) for f in forms]
    best = min(t for t in times if t)
    cells = " | ".join(f"{t:.2f}" if t else "-" for t in times)
    print(f"| {fn} | {size} | {cells} | {1000.0 / best:.0f} |")
PY

# The tool, file to file, unpinned: reading, enhancing and writing overlap on
# threads of their own (pinned to two cores, its three threads share them and
# the enhancing one loses time to moves between them). Time per frame is the
# slope between the whole clip and its first fifth (process start, instance
# set-up and first touches of memory left out), each the fastest of five
# runs: on a shared machine other work only ever adds time (the median of
# the slopes moved by up to 0.2 ms a frame between reports there).
norb="$build/tools/norb"
[ -x "$norb" ] || exit 0
frames=120
"$norb" sample "$tmp/clip.y4m" --size 1920x1080 --frames "$frames" -q
echo
NORB_LOG_FILE="$tmp/norb.log" python3 - "$tmp/table.md" "$tmp/clip.y4m" "$frames" "$norb" <<'PY'
import subprocess, sys, time
table, clip, frames, norb = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
library = {}
for line in open(table):
    cells = [c.strip() for c in line.strip().strip("|").split("|")]
    if len(cells) > 3 and cells[1] == "1920x1080":
        times = [float(c) for c in cells[2:-1] if c not in ("-", "")]
        library[cells[0]] = min(times)

def seconds(args):
    start = time.perf_counter()
    subprocess.run(args, check=True)
    return time.perf_counter() - start

def per_frame_ms(args):
    whole = min(seconds([norb] + args + ["-q", clip, "/dev/null"]) for _ in range(5))
    first = min(seconds([norb] + args + ["-q", "--frames", str(frames // 5), clip, "/dev/null"]) for _ in range(5))
    return (whole - first) * 1000.0 / (frames - frames // 5)

def read_ms():
    runs = []
    for _ in range(5):
        start = time.perf_counter()
        with open(clip, "rb") as f:
            while f.readinto(buffer):
                pass
        runs.append((time.perf_counter() - start) * 1000.0 / frames)
    return min(runs)

buffer = bytearray(1 << 20)
read = read_ms()
print(f"norb, file to file: 1920x1080 y4m ({frames} frames of norb sample) to /dev/null; "
      f"reading one frame of the clip takes {read:.2f} ms")
print()
print("| function | tool ms | tool fps | library ms | bound ms |")
print("|---|---|---|---|---|")
for name, args in (("wb", ["wb", "--documented"]), ("wb_steady", ["wb", "--option", "65536"]),
                   ("hdr", ["hdr", "--style", "always"]), ("hdr_steady", ["hdr", "--option", "65536"]),
                   ("dehaze", ["dehaze", "--documented"]), ("lowlight", ["lowlight", "--documented"]),
                   ("denoise_spatial", ["denoise", "--spatial", "--option", "1"]),
                   ("denoise_temporal", ["denoise", "--option", "1"]), ("denoise_own", ["denoise", "--option", "65536"]),
                   ("dehaze_own", ["dehaze", "--option", "65536", "--strength", "4"]),
                   ("lowlight_own", ["lowlight", "--option", "65536", "--strength", "5"])):
    tool = per_frame_ms(args)
    lib = library.get(name)
    bound = f"{max(1.2 * lib, lib + read):.2f}" if lib else "-"
    print(f"| {name} | {tool:.2f} | {1000.0 / tool:.0f} | {lib:.2f} | {bound} |" if lib else
          f"| {name} | {tool:.2f} | {1000.0 / tool:.0f} | - | - |")
PY
