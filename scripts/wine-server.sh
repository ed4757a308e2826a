# Sourced by the scripts that run Wine.

# Makes the server of $WINEPREFIX a persistent one. A server that wineboot or an earlier
# step left behind ends by itself once idle, and a program that connects just as it ends
# is cut off ("recvmsg: Connection reset by peer"): so that one is stopped first. Then the
# prefix's own services are started here, with their output going nowhere: started by the
# first test program instead, they would inherit its output pipe and keep ctest waiting
# for that pipe to close until the test's time-out.
odflash_persistent_wineserver() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  timeout 30 wineserver -w </dev/null >/dev/null 2>&1 || true
  wineserver -p </dev/null >/dev/null 2>&1 || true
  timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}
