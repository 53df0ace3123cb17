#!/usr/bin/env bash
# Fails unless the Linux shared library exports exactly the two sets of its
# public headers: the three NORB_ calls of include/norb.h and the NORBX_
# extension exports of include/norb_ext.h (the Windows DLL keeps the three
# alone: tests/win32/check_dll_tables.sh). The map the library is linked with
# (api/norb.map) must name the same functions.
set -euo pipefail
lib=$1
root=$(cd "$(dirname "$0")/.." && pwd)
declared() { sed -n "s/^$1 [^(]* \\($2[A-Za-z]*\\)(.*/\\1/p" "$3" | sort | tr '\n' ' '; }
core=$(declared NORB_EXPORT NORB_ "$root/include/norb.h")
ext=$(declared NORBX_EXPORT NORBX_ "$root/include/norb_ext.h")
status=0
[ "$core" = "NORB_Init NORB_Process NORB_Release " ] || { echo "include/norb.h declares '$core'" >&2; status=1; }
[ -n "$ext" ] || { echo "include/norb_ext.h declares no NORBX_ function" >&2; status=1; }
want=$(echo $core $ext | tr ' ' '\n' | sort | tr '\n' ' ')
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
mapped=$(sed -n 's/^ *\(NORBX*_[A-Za-z]*\);$/\1/p' "$root/api/norb.map" | sort | tr '\n' ' ')
if [ "$got" != "$want" ]; then
  echo "exports of $lib: '$got', expected '$want'" >&2
  status=1
fi
if [ "$mapped" != "$want" ]; then
  echo "api/norb.map names '$mapped', expected '$want'" >&2
  status=1
fi
[ $status -eq 0 ] && echo "exports of $lib: $got"
exit $status
