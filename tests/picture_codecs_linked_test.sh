#!/usr/bin/env bash
# PNG and JPEG are the tool's alone: the two libraries need neither libspng nor libjpeg, and
# the tool (built with them) needs both.
#   picture_codecs_linked_test.sh READELF TOOL LIBRARY...
set -euo pipefail
readelf=$1 tool=$2
shift 2
needed() { "$readelf" -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
failed=0
for library in "$@"; do
  if needed "$library" | grep -E '^lib(spng|jpeg|png|z)\.'; then
    echo "$library needs a picture codec"; failed=1
  fi
done
for codec in libspng libjpeg; do
  needed "$tool" | grep -q "^$codec\." || { echo "$tool does not need $codec"; failed=1; }
done
[ "$failed" -eq 0 ]
echo "the libraries need no picture codec; the tool needs libspng and libjpeg"
