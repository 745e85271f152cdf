#!/usr/bin/env bash
# Checks the style of every Python and C/C++ file of ours: flake8 (settings in
# .flake8) and clang-format (settings in .clang-format). linux/kavrolt.in is
# Python without the suffix: it is named by hand. Both run; either fails it.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
git ls-files -z '*.py' linux/kavrolt.in | xargs -0 flake8 || status=1
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror || status=1
[ $status -eq 0 ] || echo "lint: style faults above (clang-format -i <file> lays a C/C++ file out)" >&2
exit $status
