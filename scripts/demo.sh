#!/usr/bin/env bash
# Builds the tool, writes a synthetic clip and runs every function over it,
# each with a before/after preview of one frame.
set -euo pipefail
cd "$(dirname "$0")/.."
# A fresh build folder is configured without tests, benchmarks and integrations,
# so the demo needs only a compiler, CMake and libpng; an existing one keeps its
# settings (only the tool's target is built either way).
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DNORB_BUILD_TESTS=OFF -DNORB_BUILD_BENCH=OFF \
    -DNORB_BUILD_INTEGRATIONS=OFF >/dev/null
fi
cmake --build build -j"$(nproc)" --target norb_cli
mkdir -p out
./build/tools/norb sample out/demo.y4m
for fn in dehaze denoise wb lowlight hdr; do
  ./build/tools/norb "$fn" out/demo.y4m "out/demo-$fn.y4m" --preview "out/demo-$fn.png"
  echo "wrote out/demo-$fn.y4m and its before/after preview out/demo-$fn.png"
done
