#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds a C program against it twice: with CMake's
# find_package and with pkg-config. Both must run.
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/quorvantile"
"$work/prefix/bin/quorvantile" --version

cmake -S "$source_dir" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
(cd "$work" && LD_LIBRARY_PATH="$work/prefix/lib:$work/prefix/lib64:$(dirname "$(find "$work/prefix" -name 'libvarnelith.so' | head -1)")" \
  "$work/cmake/consumer" >/dev/null)

pc_dir=$(dirname "$(find "$work/prefix" -name varnelith.pc | head -1)")
flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs varnelith)
# shellcheck disable=SC2086
cc -std=c99 -Wall -Werror "$source_dir/consumer.c" $flags -o "$work/consumer-pc"
(cd "$work" && LD_LIBRARY_PATH="$(dirname "$(find "$work/prefix" -name 'libvarnelith.so' | head -1)")" \
  "$work/consumer-pc" >/dev/null)
echo "installed package found by find_package and by pkg-config"
