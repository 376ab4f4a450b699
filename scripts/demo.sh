#!/bin/sh
# The main job: builds the program and runs it in this terminal.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
mkdir -p demo-run
cd demo-run
[ -f TavoUpdate.ini ] || cp ../TavoUpdate.ini.sample TavoUpdate.ini
../build/bin/tavoupdate "$@"
