#!/usr/bin/env bash
# The main job: build the updater, pack the demo firmware (version 1.05) into it and flash
# an emulated ZD-8800 at revision 1.02 with it. On a desktop the Qt dialog opens; without
# a display the terminal front end runs. The emulated drive takes about as long as a real
# one, so the flash lasts about half a minute.
#
# Extra arguments go to the updater, e.g. `bash scripts/demo.sh --ui=terminal` or
# `bash scripts/demo.sh /au` for the unattended run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh linux   # only what the Linux program needs
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target odflash odflash-pack

build=build/linux
demo=$build/demo
mkdir -p "$demo"
"$build/tools/odflash-pack" demo-image --version 105 -o "$demo/zd8800-105.bin"
"$build/tools/odflash-pack" build --updater "$build/odflash" --image "$demo/zd8800-105.bin" \
  -o "$demo/odflash"
"$demo/odflash" --version

args=(--emulate "$@")
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ ! -t 0 ]; then
  # Nobody can answer the dialog's questions here (no display, no terminal): the
  # interactive warning would be answered No. Show the unattended flash instead.
  case " $* " in *" /au "*) ;; *) args+=(/au) ;; esac
  echo "No display and no terminal: running the unattended flash (/au)."
fi
echo "+ $demo/odflash ${args[*]}"
exec "$demo/odflash" "${args[@]}"
