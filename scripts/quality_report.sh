#!/usr/bin/env bash
# Prints the quality tables: every function of the norb tool over its
# settings, and the ffmpeg filters a user would otherwise pick at their
# defaults and best settings, scored against ground truth (clean real frames
# with noise, haze, darkening or a colour cast added at a fixed seed) by luma
# PSNR and SSIM, chroma PSNR, PSNR of moving and of still areas and per frame
# around cuts, mean luma and clipped fractions, and both temporal denoise
# modes side by side (scripts/quality.py).
#
#   scripts/quality_report.sh [--short] [--update FILE] [--only FUNCTION]... [BUILD]
#
# The full form runs on OpenCV's sample footage, which it installs as root
# (opencv-doc, through scripts/install_deps.sh --footage), and takes a few
# minutes; --short runs on the clips in tests/data in well under two minutes
# (CI runs it; without ffmpeg or numpy it is skipped). --update FILE replaces the tables of FILE (docs/quality.md)
# after its marker line. Uses build/ (run scripts/test.sh first) unless BUILD
# is given. Fails only when a run or a score fails, never on a score itself.
set -euo pipefail
cd "$(dirname "$0")/.."
short=() update=() only=() build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --short) short=(--short) ;;
    --update) update=(--update "$2"); shift ;;
    --only) only+=(--only "$2"); shift ;;
    *) build=$1 ;;
  esac
  shift
done
norb="$build/tools/norb"
[ -x "$norb" ] || { echo "quality_report: $norb is missing; build first" >&2; exit 1; }
if [ ${#short[@]} -eq 0 ]; then
  ./scripts/install_deps.sh --footage
  [ -f /usr/share/doc/opencv-doc/examples/data/vtest.avi ] ||
    { echo "quality_report: the full form needs opencv-doc (run as root, or use --short)" >&2; exit 1; }
fi
missing=()
command -v ffmpeg >/dev/null || missing+=(ffmpeg)
/usr/bin/python3 -c "import numpy" 2>/dev/null || missing+=(python3-numpy)
if [ ${#missing[@]} -gt 0 ]; then
  echo "quality_report: ${missing[*]} missing (scripts/install_deps.sh installs them as root)" >&2
  # The short form is CI's: a machine without them skips it.
  [ ${#short[@]} -gt 0 ] && exit 0
  exit 1
fi
export NORB_LOG_FILE
NORB_LOG_FILE=$(mktemp)
trap 'rm -f "$NORB_LOG_FILE"' EXIT
/usr/bin/python3 scripts/quality.py report "${short[@]}" "${update[@]}" "${only[@]}" "$norb"
