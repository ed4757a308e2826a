#!/usr/bin/env bash
# The main job: build the updater, pack the demo firmware into it and flash an emulated
# drive with it.
#
# Until the updater program and its emulated flash exist, the job is the packer's round
# trip: a demo image of version 1.05 is packed into a program, inspected, and read back by
# the updater's own loader (the PackTest.RoundTripThroughTheLoader test).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)"

build="$root/build/linux"
pack="$build/tools/odflash-pack"
work="$build/demo"
mkdir -p "$work"

# The updater once it is built; until then the packer itself stands in for the program
# the container is appended to (the loader never looks in front of the image).
updater="$build/app/odflash"
[ -x "$updater" ] || updater="$pack"

"$pack" demo-image --version 105 -o "$work/demo-105.bin"
"$pack" build --updater "$updater" --image "$work/demo-105.bin" --suffix 05 -o "$work/odflash-1.05"
"$pack" inspect "$work/odflash-1.05"
ctest --preset linux -R 'PackTest\.RoundTripThroughTheLoader' --output-on-failure
echo "Packed updater: $work/odflash-1.05"
