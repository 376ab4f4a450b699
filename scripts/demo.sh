#!/bin/sh
# The main job: an update of the simulated ECU, in this terminal.
#
# Builds the programs, makes a demo folder (demo-run/) with the settings file
# and two packages made by tfmtool (main code 2.1.0, one version ahead of the
# ECU's 2.0.5, and boot code 1.3), starts ecusim on a pseudo-terminal that
# COM3 leads to, and runs tavoupdate there. The simulated ECU cycles its own
# power a few seconds after the program asks for it. Options given to this
# script go to tavoupdate (e.g. /GETINFO, /DEBUG, /FULLUPDATE). ecusim is
# stopped however the run ends.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh --native
cmake -S . -B build-demo -G Ninja -DTAVO_TESTS=OFF >/dev/null
cmake --build build-demo >/dev/null
bin=$PWD/build-demo/bin

rm -rf demo-run
mkdir demo-run
cd demo-run
key=demokey0123456789abcdefg
sed "s/^PackageKey=\$/PackageKey=$key/" ../TavoUpdate.ini.sample >TavoUpdate.ini
echo "COM3=$PWD/ecu" >>TavoUpdate.ini
"$bin/tfmtool" hex --major 2 --minor 1 --build 0 --size 60000 main.hex
"$bin/tfmtool" hex --bootcode 1.3 boot.hex
"$bin/tfmtool" pack --key $key --major 2 --minor 1 --build 0 --date 15/03/2024 main.hex Tavo.TFM
"$bin/tfmtool" pack --key $key --major 1 --minor 3 --build 0 --date 01/02/2024 boot.hex TavoBoot.TFM
rm main.hex boot.hex

"$bin/ecusim" --link "$PWD/ecu" --firmware 2.0.5 --bootcode 1.3 --auto-power-cycle 3000 --pace &
ecusim=$!
stop_ecusim() {
  kill "$ecusim" 2>/dev/null || true
  wait "$ecusim" 2>/dev/null || true
}
trap stop_ecusim EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
while [ ! -L ecu ]; do
  kill -0 "$ecusim" 2>/dev/null || { echo "ecusim did not start" >&2; exit 1; }
  sleep 0.05
done

status=0
"$bin/tavoupdate" "$@" || status=$?
exit $status
