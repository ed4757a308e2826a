#!/usr/bin/env bash
# Checks that Windows 98 can load a program and that none of its imports only fails there:
# its import table names only system DLLs that Windows 98 has, none of the functions in
# scripts/win98-missing-imports.txt (nor any name ending in "Ex2"), and no wide-character
# function of a system DLL (a name ending in "W") that scripts/win98-wide-functions.txt
# does not list: Windows 98 exports those as stubs that fail with ERROR_CALL_NOT_IMPLEMENTED.
# Usage: check-win98-imports.sh PROGRAM.exe
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=${1:?usage: check-win98-imports.sh PROGRAM.exe}
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}

dump=$("$objdump" -p "$exe")
# DLL names, lower-cased; then "dll function" pairs from the hint/name tables.
mapfile -t dlls < <(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
imports=$(printf '%s\n' "$dump" | awk '
  /^[[:space:]]*DLL Name:/ { dll = tolower($3); next }
  /^[[:space:]]*$/ { dll = "" }
  dll != "" && NF == 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print dll, $3 }')

[ ${#dlls[@]} -gt 0 ] || { echo "$exe: no import table found" >&2; exit 1; }
status=0
for dll in "${dlls[@]}"; do
  case "$dll" in
    kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|comctl32.dll|msvcrt.dll|shell32.dll) ;;
    *) echo "$exe imports $dll, which Windows 98 does not have (or the program should not need)"; status=1 ;;
  esac
done
names() { sed 's/#.*//' "$1" | tr -d ' \t' | grep -v '^$'; }
missing=$(names "$here/win98-missing-imports.txt")
wide=$(names "$here/win98-wide-functions.txt")
while read -r dll fn; do
  [ -n "$fn" ] || continue
  if grep -qxF "$fn" <<<"$missing" || [[ "$fn" == *Ex2 ]]; then
    echo "$exe imports $dll!$fn, which Windows 98 does not have"
    status=1
  elif [ "$dll" != msvcrt.dll ] && [[ "$fn" =~ [a-z0-9]W$ ]] && ! grep -qxF "$fn" <<<"$wide"; then
    echo "$exe imports $dll!$fn, which Windows 98 has only as a stub that fails"
    status=1
  fi
done <<<"$imports"
count=$(printf '%s\n' "$imports" | grep -c . || true)
if [ $status -eq 0 ]; then
  echo "$exe: $count imports from ${#dlls[@]} DLLs, all present and working on Windows 98"
fi
exit $status
