#!/bin/sh
# Installs, through apt-get, whatever the machine lacks:
#   install-deps.sh           for the build and every test
#   install-deps.sh --native  for building and running the programs on Linux
# Needs root (or sudo) only when something is missing.
set -eu
packages="cmake ninja-build g++"
if [ "${1:-}" != "--native" ]; then
  packages="$packages libgtest-dev python3 g++-mingw-w64-x86-64-posix wine wine64 clang libclang-rt-14-dev"
fi
missing=""
for package in $packages; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing="$missing $package"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
