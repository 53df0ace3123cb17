#!/usr/bin/env bash
# Writes docs/gallery.md and its before/after pictures (docs/gallery/*.png):
# real frames of OpenCV's sample footage (opencv-doc, installed as root
# through scripts/install_deps.sh --footage), damaged as in the quality
# report, each function at the tool's default and at one other setting, and
# the two temporal denoise modes on a moving scene and after a cut. Each
# picture is the tool's own --preview. Uses build/ unless BUILD is given.
#
#   scripts/gallery.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
norb="$build/tools/norb"
[ -x "$norb" ] || { echo "gallery: $norb is missing; build first" >&2; exit 1; }
./scripts/install_deps.sh --footage
[ -f /usr/share/doc/opencv-doc/examples/data/vtest.avi ] ||
  { echo "gallery: the footage needs opencv-doc (run as root)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "gallery: ffmpeg is missing (scripts/install_deps.sh)" >&2; exit 1; }
/usr/bin/python3 -c "import numpy" 2>/dev/null ||
  { echo "gallery: Debian's python3-numpy is missing (scripts/install_deps.sh)" >&2; exit 1; }
export NORB_LOG_FILE
NORB_LOG_FILE=$(mktemp)
trap 'rm -f "$NORB_LOG_FILE"' EXIT
rm -rf docs/gallery
/usr/bin/python3 scripts/quality.py gallery "$norb" docs/gallery.md docs/gallery
du -ch docs/gallery/*.png | tail -1
