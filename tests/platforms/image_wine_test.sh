#!/usr/bin/env bash
# The install test's C program on Windows: under Wine, against each build's varnelith-image.dll
# and VARNELITH.dll, its blend in memory must give BMPBlend's pixels.
#   image_wine_test.sh BUILD_DIR [...]
set -euo pipefail
export WINEPREFIX=${WINEPREFIX:-$PWD/build-wine} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
for build in "$@"; do
  build=$(cd "$build" && pwd)
  work=$(mktemp -d)
  (cd "$work" && WINEPATH="Z:${build//\//\\}" wine "$build/tests/image_consumer.exe")
  rm -rf "$work"
done
