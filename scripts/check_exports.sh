#!/usr/bin/env bash
# Fails unless the shared library exports exactly the three NORB_ functions.
set -euo pipefail
lib=$1
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
want="NORB_Init NORB_Process NORB_Release "
if [ "$got" != "$want" ]; then
  echo "exports of $lib: '$got', expected '$want'" >&2
  exit 1
fi
echo "exports of $lib: $got"
