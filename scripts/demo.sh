#!/bin/sh
# The main job: builds the program and runs it in this terminal, in
# demo-run/ with a settings file and demo packages made by tfmtool.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
mkdir -p demo-run
cd demo-run
[ -f TavoUpdate.ini ] || sed 's/^PackageKey=$/PackageKey=demokey0123456789abcdefg/' ../TavoUpdate.ini.sample >TavoUpdate.ini
[ -f Tavo.TFM ] || ../build/bin/tfmtool pack --major 2 --minor 1 --build 0 --date 15/03/2024 \
  ../scripts/demo/main.hex Tavo.TFM
[ -f TavoBoot.TFM ] || ../build/bin/tfmtool pack --major 1 --minor 3 --build 0 --date 01/02/2024 \
  ../scripts/demo/boot.hex TavoBoot.TFM
../build/bin/tavoupdate "$@"
