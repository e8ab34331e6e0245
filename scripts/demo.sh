#!/usr/bin/env bash
# Builds the library and quorvantile, then blends the two bundled samples at ratio 0.5.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target quorvantile -j"$(nproc)" >/dev/null
build/quorvantile examples/flowers.bmp examples/jar.bmp 0.5 build/result.bmp
echo "Blended examples/flowers.bmp (320 x 240) and examples/jar.bmp (200 x 260) at ratio 0.5:"
echo "the result is $(pwd)/build/result.bmp (320 x 240, the jar resampled onto the flowers' grid)."
