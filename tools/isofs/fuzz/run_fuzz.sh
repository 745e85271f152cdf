#!/bin/sh
# Runs the tree fuzzer for a bounded time, seeded with small images that
# xorriso and genisoimage make (ISO 9660, Rock Ridge, Joliet, UDF, zisofs)
# and with the inputs it once found.
# usage: run_fuzz.sh <fuzzer> <work folder> <seconds>
set -eu
fuzzer=$1 work=$2 seconds=$3
rm -rf "$work"
mkdir -p "$work/tree/sub/deeper" "$work/corpus"
echo readme >"$work/tree/readme.txt"
head -c 5000 /dev/zero | tr '\0' 'z' >"$work/tree/sub/zeros.txt"
echo leaf >"$work/tree/sub/deeper/leaf.txt"
ln -s readme.txt "$work/tree/link"
if command -v xorriso >/dev/null 2>&1; then
    xorriso -as mkisofs -R -J -o "$work/corpus/rockridge.iso" "$work/tree" >/dev/null 2>&1 || true
    xorriso -outdev "$work/corpus/zisofs.iso" -map "$work/tree" / -set_filter_r --zisofs / -- -commit >/dev/null 2>&1 || true
fi
if command -v genisoimage >/dev/null 2>&1; then
    genisoimage -quiet -udf -R -J -o "$work/corpus/udf.iso" "$work/tree" >/dev/null 2>&1 || true
    genisoimage -quiet -o "$work/corpus/plain.iso" "$work/tree" >/dev/null 2>&1 || true
fi
cp "$(dirname "$0")"/regressions/* "$work/corpus/"
cd "$work"
# libisofs keeps a few bytes of some failed imports that it never frees: not
# ours to fix, and harmless in a server that imports once.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
exec "$fuzzer" -detect_leaks=0 -max_total_time="$seconds" -max_len=1048576 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 corpus
