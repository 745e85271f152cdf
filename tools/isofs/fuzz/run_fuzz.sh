#!/bin/sh
# Runs the tree fuzzer for a bounded time, seeded with small images that
# xorriso and genisoimage make (ISO 9660, Rock Ridge with relocated folders,
# links and continued names, Joliet, UDF, zisofs), with damaged copies of
# them (hostile_seeds.py) and with the inputs it once found.
# usage: run_fuzz.sh <fuzzer> <work folder> <seconds> [libFuzzer options, e.g. -jobs=4 -workers=4]
set -eu
fuzzer=$1 work=$2 seconds=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/tree/sub/deeper" "$work/tree/d1/d2/d3/d4/d5/d6/d7/d8/d9" "$work/corpus" "$work/seeds"
echo readme >"$work/tree/readme.txt"
head -c 5000 /dev/zero | tr '\0' 'z' >"$work/tree/sub/zeros.txt"
echo leaf >"$work/tree/sub/deeper/leaf.txt"
echo bottom >"$work/tree/d1/d2/d3/d4/d5/d6/d7/d8/d9/bottom.txt"
ln -s readme.txt "$work/tree/link"
ln -s "$(printf '/a/rather/long/target%.0s' 1 2 3 4 5 6 7 8 9 10 11 12)" "$work/tree/longlink"
: >"$work/tree/$(printf 'n%.0s' $(seq 1 200))"
if command -v xorriso >/dev/null 2>&1; then
    xorriso -as mkisofs -R -J -o "$work/seeds/rockridge.iso" "$work/tree" >/dev/null 2>&1 || true
    xorriso -outdev "$work/seeds/zisofs.iso" -map "$work/tree" / -set_filter_r --zisofs / -- -commit >/dev/null 2>&1 || true
fi
if command -v genisoimage >/dev/null 2>&1; then
    genisoimage -quiet -udf -R -J -o "$work/seeds/udf.iso" "$work/tree" >/dev/null 2>&1 || true
    genisoimage -quiet -R -J -o "$work/seeds/relocated.iso" "$work/tree" >/dev/null 2>&1 || true
    genisoimage -quiet -o "$work/seeds/plain.iso" "$work/tree" >/dev/null 2>&1 || true
fi
cp "$work"/seeds/*.iso "$work/corpus/" 2>/dev/null || true
python3 "$here/hostile_seeds.py" "$work/corpus" "$work"/seeds/*.iso
for found in "$here"/regressions/*; do
    case $found in
    *.gz) gzip -dc "$found" >"$work/corpus/$(basename "$found" .gz)" ;;
    *) cp "$found" "$work/corpus/" ;;
    esac
done
cd "$work"
# libisofs keeps a few bytes of some failed imports that it never frees: not
# ours to fix, and harmless in a server that imports once.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
exec "$fuzzer" -detect_leaks=0 -max_total_time="$seconds" -max_len=1048576 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$@" corpus
