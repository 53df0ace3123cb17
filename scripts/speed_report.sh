#!/usr/bin/env bash
# Prints the speed table: time per frame of each function at 1920 x 1080 and
# 3648 x 2736, in each kernel form this processor runs, beside a memcpy of
# one frame. Uses build/ (run scripts/test.sh first, or pass another build
# directory).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bench="$build/bench/bench_speed"
[ -x "$bench" ] || { echo "speed_report: $bench is missing; build first" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
forms=(scalar ssse3 avx2)
# One core, the same one for every form.
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$(($(nproc) - 1))"); fi
for form in "${forms[@]}"; do
  NORB_SIMD=$form NORB_LOG_FILE="$tmp/norb.log" "${pin[@]}" "$bench" --benchmark_format=csv \
    --benchmark_min_time=0.3 2>/dev/null | grep -v '^name' >"$tmp/$form.csv" || true
done
python3 - "$tmp" "${forms[@]}" <<'PY'
import csv, sys
tmp, forms = sys.argv[1], sys.argv[2:]
rows, names = {}, []
for form in forms:
    for rec in csv.reader(open(f"{tmp}/{form}.csv")):
        if len(rec) < 4 or rec[0].startswith("name"):
            continue
        name, real_ms = rec[0].strip('"'), float(rec[3])
        if name not in names:
            names.append(name)
        rows.setdefault(name, {})[form] = real_ms
print("| function | frame | " + " | ".join(f"{f} ms" for f in forms) + " | fps (best) |")
print("|---|---|" + "---|" * len(forms) + "---|")
for name in names:
    fn, size = name.split("/")[:2]
    times = [rows[name].get(f) for f in forms]
    best = min(t for t in times if t)
    cells = " | ".join(f"{t:.2f}" if t else "-" for t in times)
    print(f"| {fn} | {size} | {cells} | {1000.0 / best:.0f} |")
PY
