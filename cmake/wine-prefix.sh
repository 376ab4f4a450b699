#!/bin/sh
# Prepares or ends the Wine prefix of a Windows build's tests.
#   wine-prefix.sh start PREFIX   make the prefix if needed, keep a Wine
#                                 server running, drop every COM link
#   wine-prefix.sh stop PREFIX    stop the Wine server
# No COM port that a test can reach may lead to the machine's serial devices.
# Wine links each serial device it finds to a free COM name whenever its
# device manager starts: the names COM1 to COM256 are claimed (empty) in the
# registry so that none of the program's COM1 to COM20 is taken, the device
# manager is started once, and then every com link is removed. The tests
# create only the links they own.
set -eu
# The Wine server and its services outlive this script: none of them may hold
# on to the output of whoever started it (ctest waits for that to close).
exec </dev/null >/dev/null 2>&1
action=$1
export WINEPREFIX=$2
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
case $action in
  start)
    if [ ! -f "$WINEPREFIX/.tavo-ports" ]; then
      mkdir -p "$WINEPREFIX"
      wineboot -i || true
      wineserver -w
      ports=$WINEPREFIX/ports.reg
      { echo REGEDIT4; echo; echo '[HKEY_LOCAL_MACHINE\Software\Wine\Ports]'
        i=1; while [ $i -le 256 ]; do echo "\"COM$i\"=\"\""; i=$((i + 1)); done; } > "$ports"
      wine regedit /S "$ports"
      wineserver -w
      touch "$WINEPREFIX/.tavo-ports"
    fi
    wineserver -k || true
    wineserver -p
    wine cmd /c exit || true
    rm -f "$WINEPREFIX"/dosdevices/com*
    ;;
  stop)
    wineserver -k || true
    ;;
esac
