# Sourced: Debian's current 6.1 kernel for the QEMU guests, fetched as a package and unpacked
# under the build tree, never installed. After fetch_debian_kernel DIR succeeds:
#   kroot     the unpacked package
#   krelease  the release its modules are built for (lib/modules/$krelease)
#   kimage    the image to boot: the ELF inside vmlinuz where it can be found, else vmlinuz

# The package that linux-image-amd64 currently depends on.
debian_kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1
}

# Unpacks the package into DIR/PACKAGE unless an earlier run did.
debian_kernel_unpack() {
  local dir=$1 pkg
  pkg=$(debian_kernel_package)
  [ -n "$pkg" ] || return 1
  kroot="$dir/$pkg"
  [ -d "$kroot/lib/modules" ] && return 0
  rm -rf "$kroot" "$dir"/"$pkg"_*.deb
  (cd "$dir" && timeout 300 apt-get download -q "$pkg" 2>&1 |
    grep -v '^W: Download is performed unsandboxed' || true)
  local deb
  deb=$(ls "$dir"/"$pkg"_*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || return 1
  dpkg-deb -x "$deb" "$kroot.tmp" && mv "$kroot.tmp" "$kroot"
  rm -f "$deb"
}

# Under software emulation the kernel's own decompression takes seconds; the ELF image
# inside vmlinuz boots at once (PVH entry).
debian_kernel_extract_elf() {
  local dir=$1 vmlinuz="$kroot/boot/vmlinuz-$krelease"
  kimage="$dir/vmlinux-$krelease"
  [ -s "$kimage" ] && return 0
  local offset
  offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -n 1 | cut -d: -f1 || true)
  rm -f "$kimage.tmp"
  if [ -n "$offset" ]; then
    # xz stops at the end of its stream and complains about what follows it.
    tail -c +"$((offset + 1))" "$vmlinuz" | xz -dcq >"$kimage.tmp" 2>/dev/null || true
  fi
  if [ "$(head -c 4 "$kimage.tmp" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; then
    mv "$kimage.tmp" "$kimage"
  else
    rm -f "$kimage.tmp"
    kimage="$vmlinuz"
  fi
}

fetch_debian_kernel() {
  local dir=$1
  mkdir -p "$dir"
  if ! debian_kernel_unpack "$dir"; then
    # The package lists may be missing or name a version the archive no longer has.
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    timeout 300 $sudo apt-get update -qq || true
    debian_kernel_unpack "$dir" || {
      echo "could not fetch Debian's kernel package $(debian_kernel_package)" >&2
      return 1
    }
  fi
  krelease=$(ls "$kroot/lib/modules" | head -n 1)
  debian_kernel_extract_elf "$dir"
}

# The module files that loading MODULE... needs, each once and after the modules it depends
# on (read from each module's own "depends=" field: the package ships no modules.dep), as
# paths under lib/modules/$krelease.
debian_kernel_module_files() {
  local base="$kroot/lib/modules/$krelease" index
  index=$(cd "$base" && find kernel -name '*.ko' | sed 's|^\(.*/\([^/]*\)\.ko\)$|\2 \1|' | tr - _)
  local -A seen=()
  local out=() missing=()
  visit() {
    local name=${1//-/_} path dep
    [ -n "${seen[$name]:-}" ] && return 0
    seen[$name]=1
    path=$(printf '%s\n' "$index" | awk -v n="$name" '$1 == n { print $2; exit }')
    if [ -z "$path" ]; then
      missing+=("$name")
      return 0
    fi
    # The index folded "-" into "_" in the path too; find the file as the package names it.
    path=$(cd "$base" && ls -d $(printf '%s' "$path" | sed 's/_/[-_]/g') | head -n 1)
    for dep in $(tr '\0' '\n' <"$base/$path" | sed -n 's/^depends=//p' | tr , ' '); do
      visit "$dep"
    done
    out+=("$path")
  }
  local m
  for m in "$@"; do visit "$m"; done
  if [ ${#missing[@]} -ne 0 ]; then
    echo "modules missing from the kernel package: ${missing[*]}" >&2
    return 1
  fi
  printf '%s\n' "${out[@]}"
}
