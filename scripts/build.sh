#!/usr/bin/env bash
# Configures and builds both builds: build/host (logic and unit tests) and
# build/win (kavrolt.exe, its tools and the Wine test helpers).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build/host -DKAVROLT_WERROR=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/host -j"$jobs"
cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DKAVROLT_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/win -j"$jobs"
