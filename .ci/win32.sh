#!/usr/bin/env bash
# The Windows 32-bit DLL: cross-built with MinGW-w64 (i686, POSIX thread
# model), its export and import tables checked, the whole test suite and the
# host programs run under Wine, and its output planes compared byte for byte
# with those of the Linux build.
#
# Usage: .ci/win32.sh [LINUX_BUILD_DIR]   (a configured Linux build; default build)
# NORB_WERROR=ON in the environment (as .ci/run sets it) makes warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
linux=${1:-$src/build}
jobs=$(nproc)
build=$src/build-win32

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  if [[ " $(dpkg --print-foreign-architectures | xargs) " != *" i386 "* ]]; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  # The cross compilers (both thread models; the POSIX one is used), Wine
  # with its 32-bit half, the GoogleTest sources built with the toolchain.
  apt-get install -y -qq cmake g++-mingw-w64-i686 wine wine32:i386 googletest >/dev/null
fi

# A throw-away Wine prefix, headless and quiet; one Wine server kept up for
# the whole run, so that each test program does not start its own.
WINEPREFIX=$(mktemp -d /tmp/norb-wine.XXXXXX)
export WINEPREFIX WINEDEBUG=-all
out=$(mktemp -d /tmp/norb-compare.XXXXXX)
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$out"
}
trap cleanup EXIT
wineserver -p
wineboot -i >/dev/null 2>&1

echo "== cross build (MinGW-w64 i686)"
cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release ${NORB_WERROR:+-DNORB_WERROR=$NORB_WERROR} >/dev/null
cmake --build "$build" -j"$jobs"

echo "== test suite under Wine (export and import tables, host programs included)"
ctest --test-dir "$build" --output-on-failure -j"$jobs"

echo "== output planes: Linux x86-64 against the Win32 DLL"
cmake --build "$linux" --target norb_compare -j"$jobs" >/dev/null
mkdir -p "$out/linux"
NORB_LOG_FILE=$out/linux.log "$linux/tests/win32/norb_compare" "$src/tests/data" "$out/linux"
status=0
# Every vector form of the DLL against the Linux library's own choice.
for form in auto scalar ssse3 avx2 avx512 avx512vbmi; do
  mkdir -p "$out/$form"
  if [ "$form" = auto ]; then simd=(-u NORB_SIMD); else simd=(NORB_SIMD=$form); fi
  env "${simd[@]}" NORB_LOG_FILE="$out/win32.log" wine "$build/norb_compare.exe" "$src/tests/data" "$out/$form"
  for file in "$out"/linux/*.bin; do
    name=$(basename "$file" .bin)
    if cmp -s "$file" "$out/$form/$name.bin"; then
      echo "  $name ($form forms): identical, $(wc -l <"$out/linux/$name.txt") cases"
    else
      echo "  $name ($form forms): DIFFERENT; cases that differ:"
      diff "$out/linux/$name.txt" "$out/$form/$name.txt" | head -20 || true
      status=1
    fi
  done
done
exit $status
