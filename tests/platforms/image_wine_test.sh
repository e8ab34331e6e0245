#!/usr/bin/env bash
# The install test's C program on Windows: under Wine, against a build's varnelith-image.dll
# and VARNELITH.dll, its blend in memory must give BMPBlend's pixels.
#   image_wine_test.sh 64|32|arm64 BUILD_DIR
# 64-bit programs are started by the 64-bit loader itself: Debian's `wine` wrapper starts the
# 32-bit loader whenever 32-bit Wine is installed, which fails on a kernel that cannot execute
# 32-bit x86 programs.
set -euo pipefail
case $1 in
  64) loader=$(command -v wine64 || echo /usr/lib/wine/wine64) ;;
  32) loader=/usr/lib/wine/wine ;;
  # Windows on ARM64: arm64 Wine under qemu-aarch64, set up (or found) in its cache folder.
  arm64) loader=$("$(dirname "$0")/arm64_wine.sh" "${ARM64_WINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/varnelith/arm64-wine}") ;;
  *) echo "usage: image_wine_test.sh 64|32|arm64 BUILD_DIR" >&2; exit 64 ;;
esac
build=$(cd "$2" && pwd)
export WINELOADER=$loader WINEPREFIX=${WINEPREFIX:-$PWD/build-wine-$1} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && WINEPATH="Z:${build//\//\\}" "$loader" "$build/tests/image_consumer.exe")
