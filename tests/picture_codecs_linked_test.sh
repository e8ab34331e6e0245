#!/usr/bin/env bash
# PNG, JPEG and WebP are the tool's alone, and loaded only when it meets them: the two
# libraries need none of libspng, libjpeg and libwebp, and the tool does not need them at its
# start either (it loads them with dlopen). Its own definitions of their functions, which forward to the
# loaded library, are not exported, so a library's calls to itself stay inside it.
#   picture_codecs_linked_test.sh READELF TOOL LIBRARY...
set -euo pipefail
readelf=$1 tool=$2
shift 2
needed() { "$readelf" -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
failed=0
for binary in "$tool" "$@"; do
  if needed "$binary" | grep -E '^lib(spng|jpeg|png|z|webp|webpdemux|webpmux|sharpyuv)\.'; then
    echo "$binary needs a picture codec at its start"; failed=1
  fi
done
if "$readelf" --dyn-syms -W "$tool" | grep -E ' (spng_|jpeg_|WebP)[A-Za-z_]+(@.*)?$'; then
  echo "$tool exports its forwarding functions"; failed=1
fi
[ "$failed" -eq 0 ]
echo "neither the libraries nor the tool need a picture codec at their start, and the tool exports none of its functions"
