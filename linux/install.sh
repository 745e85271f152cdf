#!/bin/sh
# Installs kavrolt for Linux from this folder: the kavrolt command, and the
# programs it runs under Wine, into a prefix (default /usr/local).
#   ./install.sh [<prefix>]
# First it checks that what kavrolt needs is there (Wine with its 32-bit part,
# FUSE, Python 3) and says what to install when something is missing.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
prefix=${1:-/usr/local}

missing=""
need() { missing="$missing\n  - $1"; }

command -v python3 >/dev/null 2>&1 || need "Python 3 (Debian/Ubuntu: python3; Fedora: python3)"
if ! command -v wine >/dev/null 2>&1; then
  need "Wine with its 32-bit part (Debian/Ubuntu: sudo dpkg --add-architecture i386 && sudo apt update && sudo apt install wine wine32:i386; Fedora: sudo dnf install wine)"
else
  # kavrolt.exe and its driver are 32-bit: Wine's 32-bit loader must be there.
  found32=""
  for loader in /usr/lib/wine/wine /usr/lib/i386-linux-gnu/wine/wine /usr/lib32/wine/wine /opt/wine-*/bin/wine; do
    [ -x "$loader" ] && found32=yes
  done
  [ -n "$found32" ] || \
    need "Wine's 32-bit part (Debian/Ubuntu: sudo dpkg --add-architecture i386 && sudo apt update && sudo apt install wine32:i386)"
fi
if ! command -v fusermount3 >/dev/null 2>&1 && ! command -v fusermount >/dev/null 2>&1; then
  need "FUSE (Debian/Ubuntu: sudo apt install fuse3; Fedora: sudo dnf install fuse3)"
fi
[ -e /dev/fuse ] || need "the FUSE device /dev/fuse (load the module: sudo modprobe fuse)"
if command -v ldd >/dev/null 2>&1 && ldd "$here/lib/kavrolt/kavrolt-isofs" 2>/dev/null | grep -q 'not found'; then
  need "the libraries of kavrolt-isofs: $(ldd "$here/lib/kavrolt/kavrolt-isofs" | awk '/not found/ {print $1}' | tr '\n' ' ')(Debian/Ubuntu: sudo apt install libfuse3-3 libisofs6 libudfread0)"
fi

if [ -n "$missing" ]; then
  printf 'kavrolt needs these first:%b\n' "$missing" >&2
  exit 1
fi

mkdir -p "$prefix/bin" "$prefix/lib/kavrolt" "$prefix/share/doc/kavrolt"
install -m 755 "$here/bin/kavrolt" "$prefix/bin/kavrolt"
for f in "$here"/lib/kavrolt/*; do
  install -m 755 "$f" "$prefix/lib/kavrolt/"
done
install -m 644 "$here/LICENSE" "$prefix/share/doc/kavrolt/LICENSE"
install -m 644 "$here/README.txt" "$prefix/share/doc/kavrolt/README.txt"
echo "kavrolt is installed in $prefix: run kavrolt --help"
