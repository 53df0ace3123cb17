#!/usr/bin/env bash
# Builds the libFuzzer target with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs it for the given number of seconds
# (default 180) from the seed corpus in fuzz/corpus. A finding leaves its
# input in build-fuzz/findings and fails the script. NORB_WERROR=ON in the
# environment (CI) makes warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-180}
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DNORB_FUZZ=ON -DNORB_SANITIZE=ON -DNORB_BUILD_TESTS=OFF -DNORB_BUILD_BENCH=OFF -DNORB_BUILD_TOOLS=OFF \
  -DNORB_BUILD_INTEGRATIONS=OFF ${NORB_WERROR:+-DNORB_WERROR=$NORB_WERROR} >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target norb_fuzz
work=build-fuzz/corpus
mkdir -p "$work" build-fuzz/findings
cp -n fuzz/corpus/* "$work"/
# The kernels print their precondition lines on standard output; the log
# goes to a scratch file.
NORB_LOG_FILE="$PWD/build-fuzz/fuzz.log" UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build-fuzz/fuzz/norb_fuzz -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=30 \
  -artifact_prefix=build-fuzz/findings/ "$work" >/dev/null 2>build-fuzz/fuzz-run.log && rc=0 || rc=$?
grep -v " failed at " build-fuzz/fuzz-run.log | tail -n 25
exit "$rc"
