#!/usr/bin/env bash
# The two programs as they ship: the Release builds of the Linux program (with its Qt
# module) and of odflash.exe, both with warnings as errors; odflash.exe carries no symbols
# and no debug sections (its unstripped link stays beside it as odflash.debug.exe).
source "$(dirname "$0")/../prelude.sh"
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "$JOBS"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$JOBS"

exe=build/win32/odflash.exe
sections=$(i686-w64-mingw32-objdump -h "$exe")
if grep -qiE '\.debug|\.stab' <<<"$sections"; then
  echo "$exe ships debug sections:" >&2
  grep -iE '\.debug|\.stab' <<<"$sections" >&2
  exit 1
fi
if i686-w64-mingw32-objdump -t "$exe" | grep -q '^\['; then
  echo "$exe ships its symbol table" >&2
  exit 1
fi
echo "$exe: $(stat -c %s "$exe") bytes, no symbols, no debug sections"
