#!/bin/sh
# Runs the tree fuzzer over the inputs it once found (gzip or plain), in order.
#   run_regressions.sh <fuzzer> <work folder> [more inputs]
#     each five times in one process: a read past a buffer that shows only
#     after other inputs (libisofs reading on into memory that an earlier
#     input left) shows here too. Wide red zones let it show every time.
#   run_regressions.sh --valgrind <replay program> <work folder> [more inputs]
#     the fuzzer's target built without sanitizers, under valgrind: such a
#     read inside libisofs or libudfread shows on the input alone, whatever
#     earlier inputs left in memory.
set -eu
valgrind=""
if [ "$1" = "--valgrind" ]; then
    valgrind=yes
    shift
fi
program=$1 work=$2
shift 2
rm -rf "$work"
mkdir -p "$work"
for found in "$(dirname "$0")"/regressions/*; do
    case $found in
    *.gz) gzip -dc "$found" >"$work/$(basename "$found" .gz)" ;;
    *) cp "$found" "$work/" ;;
    esac
done
if [ -n "$valgrind" ]; then
    # shellcheck disable=SC2046
    exec valgrind -q --error-exitcode=9 "$program" $(ls "$work"/* | sort) "$@"
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0:redzone=2048"
# shellcheck disable=SC2046
exec "$program" -detect_leaks=0 -timeout=10 -runs=5 $(ls "$work"/* | sort) "$@"
