#!/bin/sh
# Builds everything and runs every test: the native build, then the Windows
# build under Wine. Installs what is missing first.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake -S . -B build -G Ninja
cmake --build build
(cd build && ctest --output-on-failure -j2)

cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTAVO_NATIVE_BIN="$PWD/build/bin"
cmake --build build-win
(cd build-win && ctest --output-on-failure)
