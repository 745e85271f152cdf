#!/bin/sh
# Runs the tree fuzzer's target, built without sanitizers, over the inputs it
# once found (gzip or plain) under valgrind: a read past a buffer inside
# libisofs or libudfread shows on the input alone, whatever earlier inputs
# left in memory.
# usage: run_under_valgrind.sh <replay program> <work folder> [more inputs]
set -eu
replay=$1 work=$2
shift 2
rm -rf "$work"
mkdir -p "$work"
for found in "$(dirname "$0")"/regressions/*; do
    case $found in
    *.gz) gzip -dc "$found" >"$work/$(basename "$found" .gz)" ;;
    *) cp "$found" "$work/" ;;
    esac
done
# shellcheck disable=SC2046
exec valgrind -q --error-exitcode=9 "$replay" $(ls "$work"/* | sort) "$@"
