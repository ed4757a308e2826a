#!/usr/bin/env bash
# Installs, from Debian's packages, everything the builds and the tests need. Each file in
# scripts/packages.d lists packages one a line (# starts a comment). Safe to run again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(cat "$here"/packages.d/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386   # wine32 lives in the i386 architecture
fi
$sudo apt-get update -qq
# With their recommended packages, as the builds and tests were proven with them (Wine's
# fonts, for one).
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
