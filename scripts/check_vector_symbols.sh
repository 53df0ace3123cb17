#!/usr/bin/env bash
# Files built for a vector level (*_ssse3.cpp, *_avx2.cpp, ...) may define no
# shared code: a weak symbol there (an inline function or template emitted
# out of line, as -O0 does) is built for that level, and the linker may pick
# that copy for every caller, a crash on a processor without the level. So
# every object of such a file may hold, beside symbols local to it, only its
# own kernels, named with the level's suffix (FilterGuideAvx2, ...; in an
# AVX-512 file also the AVX-512 VBMI kernels, FilterLookupAvx512Vbmi). The
# toolchain's own symbols (MinGW's .refptr.*) are allowed.
#
# Usage: scripts/check_vector_symbols.sh DIR...   (object files found below)
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 DIR..." >&2; exit 2; }
nm_tool=${NM:-nm}
status=0
checked=0
while IFS= read -r -d '' obj; do
  base=$(basename "$obj")
  level=$(sed -E 's/.*_(ssse3|sse41|avx2|avx512)\.cpp\.(o|obj)$/\1/' <<<"$base")
  also=
  case $level in
    ssse3) suffix=Ssse3 ;; sse41) suffix=Sse41 ;; avx2) suffix=Avx2 ;; avx512) suffix=Avx512 also=Avx512Vbmi ;;
  esac
  checked=$((checked + 1))
  # Defined symbols: type, then the demangled name.
  while read -r type name; do
    case $type in
      [VvWwu]) echo "$base: weak symbol $name (shared code built for $level)"; status=1 ;;
      [A-Z])
        [[ $name == .refptr.* ]] && continue
        func=${name%%(*}
        func=${func##*::}
        if [[ $func != *"$suffix" && ( -z $also || $func != *"$also" ) ]]; then
          echo "$base: global symbol $name is not a $level kernel (no $suffix suffix)"
          status=1
        fi ;;
    esac
  done < <("$nm_tool" --defined-only -C "$obj" | awk '{ t = $(NF > 2 ? 2 : 1); $1 = ""; if (NF > 2) $2 = ""; sub(/^ +/, ""); print t, $0 }')
done < <(find "$@" \( -name '*_ssse3.cpp.o' -o -name '*_sse41.cpp.o' -o -name '*_avx2.cpp.o' -o -name '*_avx512.cpp.o' \
  -o -name '*_ssse3.cpp.obj' -o -name '*_avx2.cpp.obj' -o -name '*_avx512.cpp.obj' \) -print0)
if [ "$checked" = 0 ]; then echo "check_vector_symbols: no vector objects under $*" >&2; exit 2; fi
[ $status = 0 ] && echo "check_vector_symbols: $checked vector objects define only their own kernels"
exit $status
