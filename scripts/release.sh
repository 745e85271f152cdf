#!/usr/bin/env bash
# Builds the release archives from the checked-out tree, from scratch:
#   dist/kavrolt-<version>-windows-x86.zip        kavrolt.exe, README.txt, TRYING.md, LICENSE.txt
#   dist/kavrolt-<version>-linux-<arch>.tar.gz    the kavrolt command, the programs it
#                                                 runs, install.sh, README.txt, LICENSE
# Two runs on one commit give the same bytes: the executables carry no link
# time and no build paths, and the archives take every time stamp from
# SOURCE_DATE_EPOCH (default: the last commit's time), sort their entries and
# name no owner.
#   scripts/release.sh [<output folder>]   (default dist)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
out=$(realpath -m "${1:-dist}")
version=$(head -n1 VERSION)
arch=$(uname -m)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 0)
fi
export SOURCE_DATE_EPOCH
jobs=${KAVROLT_RELEASE_JOBS:-$(nproc)}

build=$(realpath -m "${KAVROLT_RELEASE_BUILD:-$repo/build/release}")
rm -rf "$build"
log=$build/build.log
mkdir -p "$build" "$out"
# Build paths stay out of the executables (file names in assertions and debug info).
prefix_map="-ffile-prefix-map=$repo=. -ffile-prefix-map=$build=build"
if ! {
  cmake -S . -B "$build/host" -DCMAKE_BUILD_TYPE=Release -DKAVROLT_WERROR=ON \
    -DCMAKE_C_FLAGS="$prefix_map" -DCMAKE_CXX_FLAGS="$prefix_map" &&
  cmake --build "$build/host" -j"$jobs" --target kavrolt-isofs kavrolt-imageinfo kavrolt-extract &&
  cmake -S . -B "$build/win" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
    -DKAVROLT_WERROR=ON -DCMAKE_C_FLAGS="$prefix_map" -DCMAKE_CXX_FLAGS="$prefix_map" &&
  cmake --build "$build/win" -j"$jobs" --target kavrolt boxrelay
} >"$log" 2>&1; then
  cat "$log" >&2
  echo "release: the build failed" >&2
  exit 1
fi

linux_name=kavrolt-$version-linux-$arch
stage=$build/stage
cmake --install "$build/host" --prefix "$stage/$linux_name" >/dev/null
cmake --install "$build/win" --prefix "$stage/$linux_name" >/dev/null
cp linux/install.sh linux/README.txt LICENSE "$stage/$linux_name/"

windows_name=kavrolt-$version-windows-x86
mkdir -p "$stage/$windows_name"
cp "$build/win/kavrolt.exe" "$stage/$windows_name/"
# Windows users read these with Notepad: CR LF line ends.
sed 's/$/\r/' release/windows/README.txt >"$stage/$windows_name/README.txt"
sed 's/$/\r/' windows/TRYING.md >"$stage/$windows_name/TRYING.md"
sed 's/$/\r/' LICENSE >"$stage/$windows_name/LICENSE.txt"

/usr/bin/python3 scripts/release_archive.py zip "$stage" "$windows_name" "$out/$windows_name.zip"
/usr/bin/python3 scripts/release_archive.py tar.gz "$stage" "$linux_name" "$out/$linux_name.tar.gz"
echo "$out/$windows_name.zip"
echo "$out/$linux_name.tar.gz"
