#!/usr/bin/env bash
# Builds everything from a clean tree and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
./scripts/install_deps.sh
# Everything on, also in a build folder the demo configured with less;
# warnings are errors when NORB_WERROR=ON is in the environment (CI).
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DNORB_BUILD_TESTS=ON -DNORB_BUILD_BENCH=ON \
  -DNORB_BUILD_TOOLS=ON -DNORB_BUILD_INTEGRATIONS=ON ${NORB_WERROR:+-DNORB_WERROR=$NORB_WERROR}
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
