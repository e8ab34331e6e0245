#!/usr/bin/env bash
# The dynamic symbols libvarnelith-image defines are exactly the functions its header declares,
# and libvarnelith still defines BMPBlend alone. Neither ships the tests' oracle of the pass,
# and the image library holds none of the file pipeline's band workers, which it never calls.
#   image_exports_test.sh NM libvarnelith-image.so include/varnelith/image.h libvarnelith.so
set -euo pipefail
nm=$1 image_library=$2 header=$3 call_library=$4
declared=$(grep -oE '\bvarnelith_image_[a-z0-9_]+\(' "$header" | tr -d '(' | sort -u)
defined=$("$nm" -D --defined-only "$image_library" | awk '{print $NF}' | sort -u)
if [ "$declared" != "$defined" ]; then
  echo "declared:"; echo "$declared"; echo "defined:"; echo "$defined"
  exit 1
fi
test "$(echo "$declared" | wc -l)" -eq 24
call=$("$nm" -D --defined-only "$call_library" | awk '{print $NF}')
test "$call" = BMPBlend || { echo "libvarnelith defines: $call"; exit 1; }
# Both symbol tables list the pass the libraries run, so what they lack is truly left out.
for library in "$image_library" "$call_library"; do
  symbols=$("$nm" -C "$library")
  grep -q 'varnelith::BlendRowsWith' <<<"$symbols" || { echo "$library: no symbol table to check"; exit 1; }
  if grep -E 'BlendPassReference|DecodeRowReference|BlendPassWith' <<<"$symbols"; then echo "$library holds a test oracle"; exit 1; fi
done
if "$nm" -C "$image_library" | grep -E 'BandWorkers'; then
  echo "$image_library holds the band workers"; exit 1
fi
echo "libvarnelith-image exports the $(echo "$declared" | wc -l) functions of its header; libvarnelith BMPBlend alone"
