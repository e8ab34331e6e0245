#!/usr/bin/env bash
# Builds the library and quorvantile, then blends the two bundled samples at ratio 0.5.
#   scripts/demo.sh [BUILD_DIR]     (build by default)
# It needs only a C++ compiler and CMake: where GoogleTest is missing, configuring says that the
# tests are left out and goes on.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}

configured=$(cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release)
grep "tests are left out" <<<"$configured" || true
cmake --build "$dir" --target quorvantile -j"$(nproc)" >/dev/null
"$dir"/quorvantile examples/flowers.bmp examples/jar.bmp 0.5 "$dir"/result.bmp
echo "Blended examples/flowers.bmp (320 x 240) and examples/jar.bmp (200 x 260) at ratio 0.5:"
echo "the result is $(cd "$dir" && pwd)/result.bmp (320 x 240, the jar resampled onto the flowers' grid)."
