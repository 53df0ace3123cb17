#!/usr/bin/env bash
# Installs, as root through apt-get, what the tests use beyond the base
# toolchain, when any of it is missing: ffmpeg and ffprobe (the tool's round
# trips), FFmpeg's libraries (the tool's container input and output), libpng
# (previews), GStreamer, its tools and its FFmpeg decoders (the norbenhance
# element; decodebin on H.264), Debian's python3 with numpy (the Python
# module). With --footage also the real footage of the full quality report
# and the gallery (OpenCV's sample data in opencv-doc, about 96 MB to fetch).
# Without root or apt-get it says what is missing; the tests that need it are
# then skipped.
set -euo pipefail
missing=()
if [ "${1:-}" = --footage ] && [ ! -f /usr/share/doc/opencv-doc/examples/data/vtest.avi ]; then
  missing+=(opencv-doc)
fi
command -v ffmpeg >/dev/null || missing+=(ffmpeg)
command -v pkg-config >/dev/null || missing+=(pkg-config)
if ! command -v pkg-config >/dev/null || ! pkg-config --exists libpng; then missing+=(libpng-dev); fi
command -v ffprobe >/dev/null || missing+=(ffmpeg)
if ! command -v pkg-config >/dev/null || ! pkg-config --exists libavformat libavcodec libavutil libswscale; then
  missing+=(libavformat-dev libavcodec-dev libavutil-dev libswscale-dev)
fi
if ! command -v pkg-config >/dev/null || ! pkg-config --exists gstreamer-1.0 gstreamer-video-1.0; then
  missing+=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev)
fi
command -v gst-launch-1.0 >/dev/null || missing+=(gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good)
# decodebin's H.264 and HEVC decoders (avdec_h264, avdec_h265).
gst-inspect-1.0 avdec_h264 >/dev/null 2>&1 || missing+=(gstreamer1.0-libav)
if ! /usr/bin/python3 -c "import numpy" 2>/dev/null; then missing+=(python3 python3-numpy); fi
# norb.distributed and its tests on a local cluster (Dask).
if ! /usr/bin/python3 -c "import distributed" 2>/dev/null; then missing+=(python3-distributed); fi
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "install_deps: not installed (tests that need them are skipped): ${missing[*]}" >&2
fi
