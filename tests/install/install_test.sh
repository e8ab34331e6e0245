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
# The Python package is pip's to install (docs/python.md), never CMake's.
test ! -e "$work/prefix/lib/python3"

cmake -S "$source_dir" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name 'libvarnelith.so' | head -1)")
(cd "$work" && LD_LIBRARY_PATH="$libdir" "$work/cmake/consumer" >/dev/null)
# The image library: its shared object by its SONAME, and its static archive.
test -e "$libdir/libvarnelith-image.so.1" && test -e "$libdir/libvarnelith-image.a"
for program in image_consumer image_consumer_static; do
  (cd "$work" && LD_LIBRARY_PATH="$libdir" "$work/cmake/$program")
done

pc_dir=$(dirname "$(find "$work/prefix" -name varnelith.pc | head -1)")
flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs varnelith)
# shellcheck disable=SC2086
cc -std=c99 -Wall -Werror "$source_dir/consumer.c" $flags -o "$work/consumer-pc"
(cd "$work" && LD_LIBRARY_PATH="$libdir" "$work/consumer-pc" >/dev/null)
flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs varnelith-image varnelith)
# shellcheck disable=SC2086
cc -std=c99 -Wall -Werror "$source_dir/image_consumer.c" $flags -o "$work/image-consumer-pc"
(cd "$work" && LD_LIBRARY_PATH="$libdir" "$work/image-consumer-pc")

# The image API's two examples (docs/image-api.md), as a user builds them, on the sample pictures.
examples=$source_dir/../../examples
mkdir "$work/examples"
cp "$examples/flowers.bmp" "$examples/jar.bmp" "$work/examples/"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Werror "$examples/image_blend.c" $flags -o "$work/image-blend-c"
# shellcheck disable=SC2086
c++ -std=c++17 -Wall -Werror "$examples/image_blend.cpp" $flags -o "$work/image-blend-cpp"
for program in image-blend-c image-blend-cpp; do
  rm -f "$work/examples/result.bmp"
  (cd "$work/examples" && LD_LIBRARY_PATH="$libdir" "$work/$program" >/dev/null)
  # A 320 x 240 picture: the flowers' geometry.
  test "$(od -An -tu4 -j18 -N8 "$work/examples/result.bmp" | tr -s ' ')" = " 320 240"
done
echo "installed package found by find_package and by pkg-config"
