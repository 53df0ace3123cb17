#!/usr/bin/env bash
# Rewrites the pinned outputs in tests/references/ with what the tests compute
# now, for a change that is meant to move output bytes: builds the test
# programs whose sources read them (norbtest::MatchesReference) and runs each
# with NORB_UPDATE_REFERENCES=1, which makes every such check write its value
# into the file instead of comparing (the other checks still fail as usual).
# On an unchanged tree the files stay as they are; review the change with
# `git diff tests/references` and commit it with the change that moved the
# bytes. CI never runs this. Uses build/ unless BUILD is given.
#
# Usage: scripts/update_references.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
# The tests on, also in a build folder the demo configured without them.
cmake -S . -B "$build" -DNORB_BUILD_TESTS=ON >/dev/null
mapfile -t folders < <(grep -l 'MatchesReference(' tests/*/*.cpp | grep -v '^tests/support/' | xargs -n1 dirname |
  xargs -n1 basename | sort -u)
targets=("${folders[@]/#/test_}")
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null
for target in "${targets[@]}"; do
  echo "== $target"
  # The kernels' precondition lines (odd heights) are left out.
  NORB_UPDATE_REFERENCES=1 "$build/tests/$target" --gtest_brief=1 | grep -v ' failed at '
done
git status --short tests/references
