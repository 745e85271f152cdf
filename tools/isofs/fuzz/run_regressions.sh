#!/bin/sh
# Runs the tree fuzzer over the inputs it once found (gzip or plain), each
# five times and in order, in one process: a read past a buffer that shows
# only after other inputs (libisofs reading on into memory that an earlier
# input left) shows here too. Wide red zones let it show every time.
# usage: run_regressions.sh <fuzzer> <work folder> [more inputs]
set -eu
fuzzer=$1 work=$2
shift 2
rm -rf "$work"
mkdir -p "$work"
for found in "$(dirname "$0")"/regressions/*; do
    case $found in
    *.gz) gzip -dc "$found" >"$work/$(basename "$found" .gz)" ;;
    *) cp "$found" "$work/" ;;
    esac
done
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0:redzone=2048"
# shellcheck disable=SC2046
exec "$fuzzer" -detect_leaks=0 -timeout=10 -runs=5 $(ls "$work"/* | sort) "$@"
