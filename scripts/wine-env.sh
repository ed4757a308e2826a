# Sourced: a Wine prefix of the build's own, and a wineserver kept running so that each
# test program does not pay for starting one (about 3 s each otherwise).
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$ODFLASH_ROOT/build/wineprefix}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}

source "$ODFLASH_ROOT/scripts/wine-server.sh"

# The registry reaches the prefix only when the server that wineboot started ends; until
# then another shell would take the prefix for a new one and set it up a second time while
# the first set-up still runs. So one shell at a time sets up, and waits (bounded) until
# the registry is written.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock -w 300 9 || true
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      timeout 180 wineboot -i </dev/null >/dev/null 2>&1 || true
      timeout 120 wineserver -w </dev/null >/dev/null 2>&1 || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
odflash_persistent_wineserver
