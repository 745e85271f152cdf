#!/bin/sh
# Installs kavrolt for Linux from this folder: the kavrolt command, its own
# extractor, and the programs it runs under Wine for --windows and the
# window, into a prefix (default /usr/local).
#   ./install.sh [<prefix>]
#   ./install.sh --uninstall [<prefix>]   removes what the install put there
# First it checks that what kavrolt needs is there (Python 3 and the image
# libraries) and says what to install when something is missing. Wine with
# its 32-bit part and FUSE are needed only for --windows and the window:
# without them the install goes on and says so.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
uninstall=""
if [ "${1:-}" = "--uninstall" ]; then
  uninstall=yes
  shift
fi
prefix=${1:-/usr/local}
# What the install made: its files, and the folders that were not there before.
manifest=$prefix/lib/kavrolt/installed.txt

if [ -n "$uninstall" ]; then
  if [ ! -f "$manifest" ]; then
    echo "kavrolt is not installed in $prefix (no $manifest)" >&2
    exit 1
  fi
  # Files first, then the folders it made, deepest first, each only when
  # empty; the prefix itself (".") last.
  folders=$(grep '^folder ' "$manifest.folders" 2>/dev/null | cut -c8- | grep -vx '\.' | sort -r || true)
  made_prefix=""
  grep -qx 'folder \.' "$manifest.folders" 2>/dev/null && made_prefix=yes
  grep '^file ' "$manifest" | cut -c6- | while IFS= read -r f; do rm -f "$prefix/$f"; done
  # The command writes no bytecode there; this is for a run of the package by other means.
  rm -rf "$prefix/lib/kavrolt/python/kavrolt_linux/__pycache__"
  rm -f "$manifest"
  printf '%s\n' "$folders" | while IFS= read -r d; do
    [ -z "$d" ] || rmdir "$prefix/$d" 2>/dev/null || true
  done
  [ -z "$made_prefix" ] || rmdir "$prefix" 2>/dev/null || true
  echo "kavrolt is removed from $prefix. Each user's own data (kavrolt's Wine prefix in ~/.local/share/kavrolt) goes with: kavrolt --clean-up --all (run before this, or remove the folder)"
  exit 0
fi

missing=""
need() { missing="$missing\n  - $1"; }
later=""
only_windows() { later="$later\n  - $1"; }

command -v python3 >/dev/null 2>&1 || need "Python 3 (Debian/Ubuntu: python3; Fedora: python3)"
for program in kavrolt-extract kavrolt-imageinfo; do
  if command -v ldd >/dev/null 2>&1 && ldd "$here/lib/kavrolt/$program" 2>/dev/null | grep -q 'not found'; then
    need "the libraries of $program: $(ldd "$here/lib/kavrolt/$program" | awk '/not found/ {print $1}' | sort -u | tr '\n' ' ')(Debian/Ubuntu: sudo apt install libisofs6 libudfread0)"
  fi
done
if ! command -v wine >/dev/null 2>&1; then
  only_windows "Wine with its 32-bit part (Debian/Ubuntu: sudo dpkg --add-architecture i386 && sudo apt update && sudo apt install wine wine32:i386; Fedora: sudo dnf install wine)"
else
  # kavrolt.exe and its driver are 32-bit: Wine's 32-bit loader must be there.
  found32=""
  for loader in /usr/lib/wine/wine /usr/lib/i386-linux-gnu/wine/wine /usr/lib32/wine/wine /opt/wine-*/bin/wine; do
    [ -x "$loader" ] && found32=yes
  done
  [ -n "$found32" ] || \
    only_windows "Wine's 32-bit part (Debian/Ubuntu: sudo dpkg --add-architecture i386 && sudo apt update && sudo apt install wine32:i386)"
fi
if ! command -v fusermount3 >/dev/null 2>&1 && ! command -v fusermount >/dev/null 2>&1; then
  only_windows "FUSE (Debian/Ubuntu: sudo apt install fuse3; Fedora: sudo dnf install fuse3)"
fi
[ -e /dev/fuse ] || only_windows "the FUSE device /dev/fuse (load the module: sudo modprobe fuse)"
if command -v ldd >/dev/null 2>&1 && ldd "$here/lib/kavrolt/kavrolt-isofs" 2>/dev/null | grep -q 'not found'; then
  only_windows "the libraries of kavrolt-isofs: $(ldd "$here/lib/kavrolt/kavrolt-isofs" | awk '/not found/ {print $1}' | tr '\n' ' ')(Debian/Ubuntu: sudo apt install libfuse3-3 libisofs6 libudfread0)"
fi

if [ -n "$missing" ]; then
  printf 'kavrolt needs these first:%b\n' "$missing" >&2
  exit 1
fi

package=lib/kavrolt/python/kavrolt_linux
made=""
for d in . bin lib lib/kavrolt lib/kavrolt/python $package share share/doc share/doc/kavrolt share/man share/man/man1; do
  if [ ! -d "$prefix/$d" ]; then
    made="${made}folder $d
"
  fi
done
# A reinstall keeps what the install before it made, so that the uninstall
# removes that too (files an older version had and this one has not).
earlier=""
[ ! -f "$manifest" ] || earlier=$(cat "$manifest" "$manifest.folders" 2>/dev/null || true)
mkdir -p "$prefix/bin" "$prefix/$package" "$prefix/share/doc/kavrolt" "$prefix/share/man/man1"
printf '%s\n%s' "$made" "$earlier" | grep '^folder ' | sort -u >"$manifest.folders" || true
printf '%s\n' "$earlier" | grep '^file ' | sort -u >"$manifest" || true
put() {  # mode, source, target folder
  install -m "$1" "$2" "$prefix/$3/"
  echo "file $3/$(basename "$2")" >>"$manifest"
}
put 755 "$here/bin/kavrolt" bin
for f in "$here"/lib/kavrolt/*; do
  if [ -f "$f" ]; then
    put 755 "$f" lib/kavrolt
  fi
done
for f in "$here/$package"/*.py; do
  put 644 "$f" $package
done
put 644 "$here/LICENSE" share/doc/kavrolt
put 644 "$here/README.txt" share/doc/kavrolt
put 644 "$here/share/man/man1/kavrolt.1" share/man/man1
echo "file lib/kavrolt/installed.txt.folders" >>"$manifest"
echo "kavrolt is installed in $prefix: run kavrolt --help (man kavrolt)"
if [ -n "$later" ]; then
  printf 'kavrolt extracts images without Wine. For kavrolt --windows and the window it also needs:%b\n' "$later" >&2
fi
