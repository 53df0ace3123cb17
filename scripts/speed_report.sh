#!/usr/bin/env bash
# Prints the speed tables, by section (all of them without --only):
#   library     time per frame of each function at 1920 x 1080, 3648 x 2736,
#               3840 x 2160 and 7680 x 4320, in each kernel form this
#               processor runs (all in one process, one instance per form),
#               beside a memcpy of one frame; then the norb tool's own time
#               per frame, file to file (a 1080p y4m clip of `norb sample` to
#               /dev/null), beside the library's best time and the time to
#               read a frame of the clip
#   end-to-end  decode + enhance + encode of H.264 files of real footage at
#               1920 x 1080 and 3840 x 2160 on 1, 2 and all cores: norb
#               denoise (segments over the cores) beside ffmpeg -vf hqdn3d
#               and ffmpeg without a filter, the same libx264 settings
#   scaling     one file in N = 1, 2, 4, 8 segments: time, speed-up and
#               efficiency of the own temporal denoise and of dehaze at
#               3840 x 2160 to a lossless output
#   long        a 10-minute 1080p file of the real footage with its cuts, on
#               all cores: norb denoise in segments against ffmpeg -vf hqdn3d,
#               the same libx264 settings
# The footage is OpenCV's sample video (Megamind.avi and vtest.avi, from
# scripts/install_deps.sh --footage), joined, scaled and looped into H.264
# clips cached in $NORB_SPEED_CACHE (default: the temporary folder's
# norb-speed-cache), so that a second run starts at once.
#
#   scripts/speed_report.sh [--only SECTION[,SECTION...]] [BUILD]
#
# Uses build/ (run scripts/test.sh first, or pass another build directory).
set -euo pipefail
cd "$(dirname "$0")/.."
sections=(library end-to-end scaling long)
only=all
build=build
while [ $# -gt 0 ]; do
  case $1 in
  --only) only=${2:?--only takes SECTION[,SECTION...]}; shift 2 ;;
  --only=*) only=${1#--only=}; shift ;;
  -h | --help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
  -*) echo "speed_report: unknown option $1 (--only ${sections[*]})" >&2; exit 2 ;;
  *) build=$1; shift ;;
  esac
done
if [ "$only" != all ]; then
  for s in ${only//,/ }; do
    [[ " ${sections[*]} " == *" $s "* ]] || { echo "speed_report: no section $s (${sections[*]})" >&2; exit 2; }
  done
fi
want() { [ "$only" = all ] || [[ ",$only," == *",$1,"* ]]; }
bench="$build/bench/bench_speed"
norb="$build/tools/norb"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
library_section() {
[ -x "$bench" ] || { echo "speed_report: $bench is missing; build first" >&2; exit 1; }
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
[ -x "$norb" ] || return 0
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
}

# The real footage as H.264 clips, each made once into the cache: the base is
# Megamind.avi then vtest.avi (a cut between them) at 25 fps, each scaled to
# fill 1920 x 1080; a clip of SIZE and FRAMES starts 8 s in (Megamind's last
# seconds, the cut, vtest) or loops the base from its start (a cut at every
# turn), with a keyframe every second as cameras write them (a segment
# decodes from the keyframe before it). Prints the clip's path.
footage=/usr/share/doc/opencv-doc/examples/data
cache=${NORB_SPEED_CACHE:-${TMPDIR:-/tmp}/norb-speed-cache}
have_footage() {
  if [ ! -f "$footage/Megamind.avi" ] || [ ! -f "$footage/vtest.avi" ] || ! command -v ffmpeg >/dev/null; then
    echo "speed_report: $1 needs ffmpeg and the real footage (scripts/install_deps.sh --footage); left out" >&2
    return 1
  fi
  [ -x "$norb" ] || { echo "speed_report: $norb is missing; build first" >&2; exit 1; }
}
real_clip() {
  local size=$1 frames=$2 w=${1%x*} h=${1#*x}
  local base="$cache/base-1920x1080.mkv" out="$cache/real-$1-$2.mp4"
  mkdir -p "$cache"
  if [ ! -s "$base" ]; then
    local fill="fps=25,scale=1920:1080:force_original_aspect_ratio=increase,crop=1920:1080,setsar=1"
    ffmpeg -loglevel error -y -i "$footage/Megamind.avi" -i "$footage/vtest.avi" -filter_complex \
      "[0:v]$fill[a];[1:v]$fill[b];[a][b]concat=n=2:v=1:a=0" -c:v libx264 -preset veryfast -crf 14 \
      -an -pix_fmt yuv420p "$base.tmp.mkv"
    mv "$base.tmp.mkv" "$base"
  fi
  if [ ! -s "$out" ]; then
    local from=(-ss 8 -i "$base")
    [ "$frames" -gt 1000 ] && from=(-stream_loop -1 -i "$base")
    ffmpeg -loglevel error -y "${from[@]}" -frames:v "$frames" -vf "scale=$w:$h" -c:v libx264 -preset veryfast \
      -crf 16 -g 25 -an -pix_fmt yuv420p "$out.tmp.mp4"
    mv "$out.tmp.mp4" "$out"
  fi
  echo "$out"
}

# Runs of norb and ffmpeg, timed: each command a line of words (paths
# without spaces), its wall time in seconds the fastest of REPEAT runs
# (default 1; other work on a shared machine only ever adds time). norb's
# line "norb FN: K segments" gives the segments it ran.
timer() {
  python3 - "$@" <<'PY'
import os, re, subprocess, sys, time
repeat = int(os.environ.get("REPEAT", "1"))
best, segments = None, 1
for _ in range(repeat):
    start = time.perf_counter()
    run = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    took = time.perf_counter() - start
    if run.returncode != 0:
        sys.exit(f"speed_report: {' '.join(sys.argv[1:])} failed: {run.stderr.strip()}")
    m = re.search(r": (\d+) segments", run.stderr)
    segments = int(m.group(1)) if m else 1
    best = took if best is None else min(best, took)
print(f"{best:.3f} {segments}")
PY
}
# The cores a run takes: the last COUNT of the machine (all: every core).
cores_of() {
  local n
  n=$(nproc)
  if [ "$1" = all ] || [ "$1" -ge "$n" ]; then echo "0-$((n - 1))"; else echo "$((n - $1))-$((n - 1))"; fi
}
x264=(-c:v libx264 -crf 18)  # the tool's own settings for .mp4 (crf 18, libx264's default preset)

end_to_end_section() {
  have_footage end-to-end || return 0
  local n
  n=$(nproc)
  echo
  echo "End to end, H.264 in and out (libx264 crf 18, preset medium, both tools; $(date -u +%Y-%m-%d), $n cores):"
  echo "norb denoise (its own mode, --jobs the cores: that many segments where the clip allows) beside"
  echo "ffmpeg -vf hqdn3d and ffmpeg without a filter (decode and encode only), frames a second; clips of"
  echo "48 frames on 1 and 2 cores, 300 on all (enough for a segment a core)"
  echo
  echo "| frame | cores | frames | norb segments | norb denoise fps | ffmpeg hqdn3d fps | ffmpeg, no filter fps | norb / hqdn3d |"
  echo "|---|---|---|---|---|---|---|---|"
  for size in 1920x1080 3840x2160; do
    for cores in 1 2 all; do
      local frames=48 count=$cores
      [ "$cores" = all ] && frames=300 count=$n
      local clip
      clip=$(real_clip "$size" "$frames")
      local pin=(taskset -c "$(cores_of "$cores")")
      local jobs=()
      [ "$count" -gt 1 ] && jobs=(--jobs "$count")
      read -r t_norb segs < <(timer "${pin[@]}" "$norb" denoise -y "${jobs[@]}" "$clip" "$tmp/norb.mp4")
      read -r t_hq _ < <(timer "${pin[@]}" ffmpeg -loglevel error -y -i "$clip" -vf hqdn3d "${x264[@]}" "$tmp/ff.mp4")
      read -r t_plain _ < <(timer "${pin[@]}" ffmpeg -loglevel error -y -i "$clip" "${x264[@]}" "$tmp/ff.mp4")
      python3 -c "
f, a, b, c = $frames, $t_norb, $t_hq, $t_plain
print(f'| $size | $cores ($count) | {f} | $segs | {f / a:.1f} | {f / b:.1f} | {f / c:.1f} | {b / a:.2f} |')"
    done
  done
}

scaling_section() {
  have_footage scaling || return 0
  local frames=576 clip
  clip=$(real_clip 3840x2160 "$frames")
  echo
  echo "Segment-parallel scaling, one 3840x2160 H.264 file of $frames frames to FFV1 (--lossless), unpinned"
  echo "on $(nproc) cores ($(date -u +%Y-%m-%d)); N = 1 is the run in one piece. A segment of the own denoise"
  echo "also enhances the 7 frames before it and the 2 after, dehaze's the 8 before; the bound is the"
  echo "efficiency those extra frames leave:"
  echo
  echo "| function | N | segments | s | fps | speed-up | efficiency | bound |"
  echo "|---|---|---|---|---|---|---|---|"
  for fn in denoise dehaze; do
    local one= extra=9
    [ "$fn" = dehaze ] && extra=8
    for n in 1 2 4 8; do
      local jobs=()
      [ "$n" -gt 1 ] && jobs=(--jobs "$n")
      read -r t segs < <(timer "$norb" "$fn" --lossless -y "${jobs[@]}" "$clip" "$tmp/scaled.mkv")
      [ -z "$one" ] && one=$t
      python3 -c "
t, one, n, f = $t, $one, $n, $frames
print(f'| $fn | {n} | $segs | {t:.1f} | {f / t:.1f} | {one / t:.2f} | {one / t / n:.2f} | {f / (f + (n - 1) * $extra):.2f} |')"
    done
  done
}

long_section() {
  have_footage long || return 0
  local frames=15000 n clip
  n=$(nproc)
  clip=$(real_clip 1920x1080 "$frames")
  echo
  echo "A 10-minute file: 1920x1080 H.264 at 25 fps ($frames frames; the real footage looped, a cut every"
  echo "91 s and one inside), on all $n cores ($(date -u +%Y-%m-%d)), libx264 crf 18 preset medium out:"
  echo
  echo "| run | s | fps | against hqdn3d |"
  echo "|---|---|---|---|"
  read -r t_hq _ < <(timer ffmpeg -loglevel error -y -i "$clip" -vf hqdn3d "${x264[@]}" "$tmp/long.mp4")
  read -r t_norb segs < <(timer "$norb" denoise -y --jobs "$n" "$clip" "$tmp/long.mp4")
  python3 -c "
f, a, b = $frames, $t_norb, $t_hq
print(f'| ffmpeg -vf hqdn3d | {b:.0f} | {f / b:.1f} | 1.00 |')
print(f'| norb denoise --jobs $n ($segs segments) | {a:.0f} | {f / a:.1f} | {b / a:.2f} |')"
}

if want library; then library_section; fi
if want end-to-end; then end_to_end_section; fi
if want scaling; then scaling_section; fi
if want long; then long_section; fi
