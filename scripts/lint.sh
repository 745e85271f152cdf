#!/usr/bin/env bash
# Checks the style of every Python file of ours (flake8, settings in .flake8).
# linux/kavrolt.in is Python without the suffix: it is named by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.py' linux/kavrolt.in | xargs -0 flake8
