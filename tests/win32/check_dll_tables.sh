#!/usr/bin/env bash
# Checks the PE tables of the Windows build:
#  - norb.dll exports exactly NORB_Init, NORB_Process and NORB_Release, under
#    those undecorated names, and the norb.def beside it names the same three;
#  - the import library resolves the same three functions;
#  - the DLL has its own loader entry point (DllMain);
#  - the DLL and every program given after it (a folder: every .exe under it)
#    import nothing but system DLLs (the compiler runtime is linked in
#    statically).
# Usage: check_dll_tables.sh OBJDUMP NM norb.dll libnorb.dll.a [program.exe|folder ...]
set -euo pipefail
objdump=$1 nm=$2 dll=$3 implib=$4
shift 4
want="NORB_Init NORB_Process NORB_Release"
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# The export names: the "[   0] NAME" lines after the name pointer table heading.
exports=$("$objdump" -p "$dll" | awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
  on && /^[[:space:]]*\[ *[0-9]+\]/ {print $NF; next} on && NF == 0 {on = 0}' | sort | xargs)
[ "$exports" = "$want" ] || fail "$dll exports '$exports', expected '$want'"

def=$(dirname "$dll")/norb.def
if [ -f "$def" ]; then
  names=$(awk '/^EXPORTS/ {on = 1; next} on && NF {print $1}' "$def" | sort | xargs)
  [ "$names" = "$want" ] || fail "$def names '$names', expected '$want'"
else
  fail "no norb.def beside $dll"
fi

imports=$("$nm" "$implib" | awk '$2 == "I" && $3 ~ /^__imp__NORB_/ {sub(/^__imp__/, "", $3); print $3}' | sort -u | xargs)
[ "$imports" = "$want" ] || fail "$implib resolves '$imports', expected '$want'"

# The runtime supplies a DllMain that does nothing; the library's own turns
# off the per-thread notifications, so the DLL imports DisableThreadLibraryCalls.
tables=$("$objdump" -p "$dll")
[[ "$tables" == *" DisableThreadLibraryCalls"* ]] || fail "$dll has no DllMain of its own"

programs=()
for arg in "$@"; do
  if [ -d "$arg" ]; then
    while IFS= read -r -d '' exe; do programs+=("$exe"); done < <(find "$arg" -name CMakeFiles -prune -o -name '*.exe' -print0)
  else
    programs+=("$arg")
  fi
done
[ "$#" = 0 ] || [ "${#programs[@]}" -gt 0 ] || fail "no programs found in $*"

# System DLLs only: the Windows API and the C runtime that ships with Windows
# (and, for programs that link the import library, norb.dll itself).
for file in "$dll" "${programs[@]}"; do
  while read -r name; do
    case "${name,,}" in
      kernel32.dll | msvcrt.dll) ;;
      norb.dll) [ "$file" != "$dll" ] || fail "$file imports itself" ;;
      *) fail "$file imports $name" ;;
    esac
  done < <("$objdump" -p "$file" | awk '/DLL Name:/ {print $3}')
done

if [ "$status" = 0 ]; then
  echo "exports of $(basename "$dll"): $exports"
  echo "imports of the DLL and ${#programs[@]} programs: $("$objdump" -p "$dll" "${programs[@]}" | awk '/DLL Name:/ {print $3}' | sort -u | xargs)"
fi
exit $status
