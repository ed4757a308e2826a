#!/usr/bin/env bash
# On the host: what tests/kernel/linux_cases.sh runs in the guest, under
# build/kernel-guest/linux: the Linux program packed with the images 1.05, 105B and 106B
# (synthetic images from the packer), the images themselves, and the served drive's server.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "${JOBS:-6}" --target odflash odflash-pack odflash-target
out=build/kernel-guest/linux
mkdir -p "$out"
pack=build/linux/tools/odflash-pack
# Update version, then the image's three version characters.
for v in "1.05 105" "105B B15" "106B B16"; do
  version=${v% *}
  chars=${v#* }
  "$pack" demo-image --version "$chars" --force -o "$out/image-$version.bin" >/dev/null
  rm -f "$out/odflash-$version"
  "$pack" build --updater build/linux/odflash --image "$out/image-$version.bin" -o "$out/odflash-$version" >/dev/null
done
# A copy of the server, so that a rebuild meanwhile does not change what a guest runs.
cp build/linux/odflash-target "$out/odflash-target"
echo "linux material in $out"
