#!/usr/bin/env bash
# Installs what building and testing kavrolt needs on Debian 12, and nothing
# that is there already. Quiet when there is nothing to do.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libgtest-dev libgmock-dev
  gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
  wine wine32:i386 wine64 libwine-dev
  xvfb xauth x11-utils imagemagick
  openbox
  xdotool
  xorriso genisoimage fuse3 libfuse3-dev libisofs-dev libudfread-dev
  clang
  valgrind
  squashfuse
  squashfs-tools
  p7zip-full libarchive-tools
  grub-rescue-pc ipxe memtest86+
  util-linux
  python3 python3-pytest python3-pytest-timeout python3-pytest-xdist
  flake8
  clang-format
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  is_installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && [ $need_update -eq 0 ] && exit 0

log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "setup: installing ${missing[*]:-nothing (package lists only)}" >&2
if ! { as_root apt-get update -q && \
       { [ ${#missing[@]} -eq 0 ] || as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"; }; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "setup: package installation failed" >&2
  exit 1
fi
