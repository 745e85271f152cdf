#!/usr/bin/env bash
# Checks the style of every Python and C/C++ file of ours: flake8 (settings in
# .flake8) and clang-format (settings in .clang-format). linux/kavrolt.in is
# Python without the suffix: it is named by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.py' linux/kavrolt.in | xargs -0 flake8
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
