#!/usr/bin/env bash
# The manual pages render without a warning, and each names every option its program's
# own usage text offers, so that the two cannot drift apart.
# With a build directory, the build's install target puts them where man looks for them.
# usage: check-man-pages.sh MAN_DIR ODFLASH ODFLASH_PACK [BUILD_DIR]
set -u
man_dir=$1
odflash=$2
pack=$3
build_dir=${4:-}
failed=0

for page in "$man_dir"/odflash.1 "$man_dir"/odflash-pack.1; do
  warnings=$(groff -man -Tutf8 -ww -z -rCHECKSTYLE=3 "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$page: groff warns:"
    echo "$warnings"
    failed=1
  fi
done

# The options of a usage text, one a line: --name (the value after '=' left off) and -x.
options_of() {
  grep -oE '(^|[ [|,])--?[a-zA-Z?][a-zA-Z-]*' | sed -E 's/^[ [|,]//' | sort -u
}

# The page as text, with its hyphens and quotes plain.
rendered() {
  groff -man -Tascii -P-cbou "$1" 2>/dev/null
}

check_page() {
  local page=$1 usage=$2 text option
  text=$(rendered "$page")
  while read -r option; do
    [ -z "$option" ] && continue
    # Whole: --emulate is not named by --emulate-report alone.
    if ! grep -qE -- "(^|[^a-zA-Z-])${option//\?/\\?}([^a-zA-Z-]|\$)" <<<"$text"; then
      echo "$page: the usage offers $option, the page does not name it"
      failed=1
    fi
  done < <(options_of <<<"$usage")
}

check_page "$man_dir/odflash.1" "$(timeout 10 "$odflash" --help)"
pack_usage="$(timeout 10 "$pack" --help)"
for command in build inspect demo-image; do
  pack_usage+=$'\n'"$(timeout 10 "$pack" "$command" --help)"
done
check_page "$man_dir/odflash-pack.1" "$pack_usage"

if [ -n "$build_dir" ]; then
  prefix=$(mktemp -d)
  trap 'rm -rf "$prefix"' EXIT
  if ! timeout 60 cmake --install "$build_dir" --prefix "$prefix" --component man >/dev/null; then
    echo "the install target failed"
    failed=1
  fi
  for page in odflash.1 odflash-pack.1; do
    installed="$prefix/share/man/man1/$page"
    if ! cmp -s "$installed" "$man_dir/$page"; then
      echo "$page is not installed as $installed"
      failed=1
    elif ! timeout 10 man -l "$installed" >/dev/null 2>&1; then
      echo "man cannot show $installed"
      failed=1
    fi
  done
fi

exit $failed
