#!/bin/sh
# Makes the archives a technician receives, in dist/:
#   tavoupdate-<version>-win64.zip     tavoupdate.exe, ST10Flasher.dll, tfmtool.exe
#   tavoupdate-<version>-Linux.tar.gz  tavoupdate, libST10Flasher.so, tfmtool, ecusim
# each with TavoUpdate.ini.sample and README.txt, in one folder. Builds
# Release natively (build-release) and for Windows with mingw-w64
# (build-release-win), without the tests, then runs cpack for both. The
# version is the project's (CMakeLists.txt). Installs what is missing first.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVO_TESTS=OFF
cmake --build build-release
cmake -S . -B build-release-win -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVO_TESTS=OFF \
      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
cmake --build build-release-win

mkdir -p dist
(cd build-release && cpack -B "$PWD/../dist")
(cd build-release-win && cpack -B "$PWD/../dist")
rm -rf dist/_CPack_Packages
ls -l dist
