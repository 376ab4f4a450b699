#!/bin/sh
# Builds everything and runs every test: the native build; the native build
# again with AddressSanitizer and UndefinedBehaviorSanitizer; the package
# fuzzer for a minute; then the Windows build under Wine. Every build treats
# compiler warnings as errors (TAVO_WERROR=ON). Installs what is missing
# first.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake -S . -B build -G Ninja -DTAVO_WERROR=ON
cmake --build build
(cd build && ctest --output-on-failure -j2)

# Its end-to-end tests run the plain build's ecusim: the simulated chip must
# keep real time, which an instrumented one cannot.
cmake -S . -B build-asan -G Ninja -DTAVO_WERROR=ON -DTAVO_SANITIZE=ON -DTAVO_ECUSIM_BIN="$PWD/build/bin"
cmake --build build-asan
(cd build-asan && ctest --output-on-failure -j2)

# libFuzzer on the package loader, starting from the committed inputs. The
# target works in a folder of its own, so every path it is given is absolute.
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTAVO_WERROR=ON -DTAVO_FUZZ=ON -DTAVO_TESTS=OFF
cmake --build build-fuzz --target package_fuzz
mkdir -p build-fuzz/corpus
build-fuzz/bin/package_fuzz -max_total_time=60 -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -dict="$PWD/tests/fuzz/package.dict" -artifact_prefix="$PWD/build-fuzz/" -print_final_stats=1 \
  "$PWD/build-fuzz/corpus" "$PWD/tests/fuzz/package_corpus"

cmake -S . -B build-win -G Ninja -DTAVO_WERROR=ON -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTAVO_NATIVE_BIN="$PWD/build/bin"
cmake --build build-win
(cd build-win && ctest --output-on-failure)
