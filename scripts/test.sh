#!/usr/bin/env bash
# Sets up a fresh machine, checks the style, builds everything and runs every
# test: the native unit tests, then the end-to-end tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/lint.sh
scripts/build.sh
ctest --test-dir build/host --output-on-failure -j"$(nproc)" --timeout 120
ctest --test-dir build/win --output-on-failure -j2 --timeout 900
