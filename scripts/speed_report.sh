#!/usr/bin/env bash
# Prints the speed table: time per frame of each function at 1920 x 1080 and
# 3648 x 2736, in each kernel form this processor runs (all in one process,
# one instance per form), beside a memcpy of one frame. Uses build/ (run
# scripts/test.sh first, or pass another build directory).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bench="$build/bench/bench_speed"
[ -x "$bench" ] || { echo "speed_report: $bench is missing; build first" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
forms=(scalar ssse3 avx2 avx512)
# One core for the whole run: the last one, or NORB_BENCH_CPU (on a shared
# machine, a core nobody else is pinned to).
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "${NORB_BENCH_CPU:-$(($(nproc) - 1))}"); fi
NORB_LOG_FILE="$tmp/norb.log" "${pin[@]}" "$bench" --benchmark_format=csv \
  --benchmark_min_time=0.3 2>/dev/null | grep -v '^name' >"$tmp/speed.csv" || true
python3 - "$tmp/speed.csv" "${forms[@]}" <<'PY'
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
