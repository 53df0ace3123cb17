#!/usr/bin/env bash
# Builds the tool and runs each function on footage it is made for, each
# with a before/after preview of one frame: real camera clips from tests/data
# (a hazy tree, a noisy tree, the tree made dark) and, for white balance, the
# tool's synthetic clip, whose grey bars sit under a warm cast.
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
# function, input, what the input is
while read -r fn input what; do
  ./build/tools/norb "$fn" "$input" "out/demo-$fn.y4m" --preview "out/demo-$fn.png"
  echo "$fn on $what: wrote out/demo-$fn.y4m and its before/after preview out/demo-$fn.png"
done <<'LIST'
dehaze tests/data/tree-320x240-2f.y4m a hazy, bright camera clip
denoise tests/data/tree-176x144-4f.y4m a camera clip with sensor noise
wb out/demo.y4m the synthetic clip under a warm cast
lowlight tests/data/tree-dark-176x144-6f.y4m a dark camera clip
hdr tests/data/tree-dark-176x144-6f.y4m a dark camera clip
LIST
