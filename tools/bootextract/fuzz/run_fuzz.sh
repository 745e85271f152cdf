#!/bin/sh
# Runs the catalog fuzzer for a bounded time, seeded with the descriptor and
# catalog sectors of images that xorriso makes (when xorriso is there), and
# with damaged copies of them (hostile_catalogs.py).
# usage: run_fuzz.sh <fuzzer> <work folder> <seconds> [libFuzzer options, e.g. -jobs=4 -workers=4]
set -eu
fuzzer=$1 work=$2 seconds=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/tree/boot" "$work/corpus"
if command -v xorriso >/dev/null 2>&1; then
    head -c 30000 /dev/zero | tr '\0' 'B' >"$work/tree/boot/bios.bin"
    head -c 8192 /dev/zero | tr '\0' 'E' >"$work/tree/boot/efi.img"
    echo readme >"$work/tree/readme.txt"
    n=0
    for options in \
        "-b boot/bios.bin -no-emul-boot -boot-load-size 4" \
        "-b boot/bios.bin -no-emul-boot -eltorito-alt-boot -e boot/efi.img -no-emul-boot" \
        "-b boot/bios.bin -no-emul-boot -eltorito-platform Mac -b boot/efi.img -no-emul-boot -eltorito-platform PPC -b boot/efi.img -no-emul-boot"; do
        n=$((n + 1))
        # shellcheck disable=SC2086
        xorriso -as mkisofs -R -J -o "$work/seed$n.iso" -c boot/boot.cat $options "$work/tree" >/dev/null 2>&1
        # The fuzz input starts at sector 16 of the medium.
        dd if="$work/seed$n.iso" of="$work/corpus/seed$n" bs=2048 skip=16 count=48 2>/dev/null
    done
    python3 "$here/hostile_catalogs.py" "$work/corpus" "$work"/corpus/seed*
fi
cd "$work"
exec "$fuzzer" -max_total_time="$seconds" -max_len=131072 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$@" corpus
