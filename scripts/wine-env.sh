# Sourced: a Wine prefix of the build's own, and a wineserver kept running so that each
# test program does not pay for starting one (about 3 s each otherwise).
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$ODFLASH_ROOT/build/wineprefix}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}

source "$ODFLASH_ROOT/scripts/wine-server.sh"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timeout 180 wineboot -i </dev/null >/dev/null 2>&1 || true
fi
odflash_persistent_wineserver
