# Sourced: a Wine prefix of the build's own, and a wineserver kept running so that each
# test program does not pay for starting one (about 3 s each otherwise).
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$ODFLASH_ROOT/build/wineprefix}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i </dev/null >/dev/null 2>&1 || true
fi
wineserver -p </dev/null >/dev/null 2>&1 &
