#!/usr/bin/env bash
# Installs, from Debian's packages, what the builds and the tests need. Each file in
# scripts/packages.d lists packages one a line (# starts a comment); with names of lists as
# arguments (`install-deps.sh linux`) only those are installed, else every list. Safe to
# run again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=()
if [ $# -eq 0 ]; then
  lists=("$here"/packages.d/*.txt)
else
  for name in "$@"; do
    [ -f "$here/packages.d/$name.txt" ] || { echo "install-deps: no package list $name" >&2; exit 2; }
    lists+=("$here/packages.d/$name.txt")
  done
fi
mapfile -t wanted < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if printf '%s\n' "${missing[@]}" | grep -qx wine32 &&
   ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386   # wine32 lives in the i386 architecture
fi
$sudo apt-get update -qq
# With their recommended packages, as the builds and tests were proven with them (Wine's
# fonts, for one).
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
