#!/usr/bin/env bash
# The Debian package: built, unpacked into a scratch root (no container, no system
# install), and used from there as a user would: the installed updater says it carries no
# image and names the packer, the installed packer makes an updater of a demo image, and
# that updater flashes an emulated drive. The desktop entry and the polkit action are
# validated, and both name the installed program by its path.
source "$(dirname "$0")/../prelude.sh"
cmake --preset package >/dev/null
# The two programs alone (the package holds nothing else that is built, and its install
# step builds nothing more: CMAKE_SKIP_INSTALL_ALL_DEPENDENCY in the preset).
cmake --build --preset package -j "$JOBS" >/dev/null
(cd build/package && cpack >/dev/null)
deb=$(ls build/package/package/odflash_*.deb)

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
failed=0
fail() {
  echo "55-package: $*" >&2
  failed=1
}

for file in usr/bin/odflash usr/bin/odflash-pack usr/share/man/man1/odflash.1 \
  usr/share/man/man1/odflash-pack.1 usr/share/applications/odflash.desktop \
  usr/share/icons/hicolor/scalable/apps/odflash.svg \
  usr/share/polkit-1/actions/org.odflash.run.policy usr/share/doc/odflash/README.md; do
  [ -f "$root/$file" ] || fail "the package has no /$file"
done

# Qt is a recommendation: the terminal front end installs and starts without it.
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -qi qt <<<"$depends" && fail "Depends names Qt: $depends"
grep -q libqt6widgets6 <<<"$recommends" || fail "Recommends lacks Qt: $recommends"
grep -q pkexec <<<"$recommends" || fail "Recommends lacks pkexec: $recommends"
grep -q libsystemd0 <<<"$depends" || fail "Depends lacks the linked libraries: $depends"
if readelf -d "$root/usr/bin/odflash" | grep -qi 'NEEDED.*qt'; then
  fail "the installed odflash links Qt"
fi

odflash=$root/usr/bin/odflash
pack=$root/usr/bin/odflash-pack
version=$(timeout 10 "$odflash" --version)
grep -q '^odflash [0-9]' <<<"$version" || fail "--version says: $version"
grep -q 'carries no firmware image' <<<"$version" || fail "--version says: $version"

# Without an image, a run says so and names the packer with the command to use.
status=0
err=$(timeout 60 "$odflash" --emulate=E=drive:rev=1.02 --ui=terminal /au </dev/null 2>&1 >/dev/null) ||
  status=$?
[ "$status" -eq 3 ] || fail "the installed odflash without an image ended with $status"
grep -qF "odflash-pack build --updater $odflash --image FIRMWARE.bin" <<<"$err" ||
  fail "the installed odflash without an image does not name the packer: $err"

# The packer as installed makes an updater of the installed program, and it flashes.
timeout 60 "$pack" demo-image --version 105 -o "$root/demo.bin" >/dev/null
timeout 60 "$pack" build --updater "$odflash" --image "$root/demo.bin" -o "$root/odflash-1.05" \
  >/dev/null
status=0
out=$(timeout 120 "$root/odflash-1.05" --emulate=E=drive:rev=1.02 --ui=terminal --no-restart /au \
  </dev/null 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "the packed updater ended with $status: $out"
grep -q 'revision 1.02 -> 1.05, running updated firmware, flash holds the carried image byte for byte' \
  <<<"$out" || fail "the emulated drive was not flashed: $out"

# The Qt dialog, from the module the installed (stripped) program carries in its file.
status=0
out=$(XDG_RUNTIME_DIR=$root QT_QPA_PLATFORM=offscreen timeout 120 "$root/odflash-1.05" --ui=qt \
  --emulate=E=drive:rev=1.02 /au </dev/null 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "the packed updater's Qt dialog ended with $status: $out"
grep -q 'revision 1.02 -> 1.05, running updated firmware' <<<"$out" ||
  fail "the Qt dialog did not flash the emulated drive: $out"
grep -q 'using the terminal front end' <<<"$out" && fail "the Qt dialog did not open: $out"

desktop=$root/usr/share/applications/odflash.desktop
policy=$root/usr/share/polkit-1/actions/org.odflash.run.policy
desktop-file-validate "$desktop" || fail "desktop-file-validate refuses the desktop entry"
grep -qx 'Exec=/usr/bin/odflash --elevate' "$desktop" || fail "the desktop entry runs: $(grep ^Exec "$desktop")"
# Debian has no checker of polkit actions that works without the daemon: the action is
# checked against the DTD that polkit installs.
xmllint --noout --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd "$policy" ||
  fail "the polkit action does not follow polkit's DTD"
exec_path=$(xmllint --xpath \
  'string(//action[@id="org.odflash.run"]/annotate[@key="org.freedesktop.policykit.exec.path"])' \
  "$policy")
[ "$exec_path" = /usr/bin/odflash ] || fail "the polkit action names $exec_path"
gui=$(xmllint --xpath \
  'string(//annotate[@key="org.freedesktop.policykit.exec.allow_gui"])' "$policy")
[ "$gui" = true ] || fail "the polkit action does not keep the display"
# An administrator's password each time: never granted without one, never remembered.
if xmllint --xpath '//defaults/*/text()' "$policy" | grep -qvx auth_admin; then
  fail "the polkit action grants more than auth_admin: $(xmllint --xpath '//defaults' "$policy")"
fi

[ "$failed" -eq 0 ] && echo "55-package: $deb builds, installs into a scratch root and flashes from there"
exit "$failed"
