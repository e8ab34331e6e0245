#!/usr/bin/env bash
# Adds the source tree to a parent project with add_subdirectory: the library and the tool are
# built and link, and none of Varnelith's tests, benchmarks or fuzzers is there.
#   subdirectory_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$here/parent" -B "$work/build" -DVARNELITH_SOURCE_DIR="$source_dir" >/dev/null
cmake --build "$work/build" -j4 >/dev/null

targets=$(cmake --build "$work/build" --target help)
for unwanted in varnelith_unit_tests varnelith_blend_tests varnelith_test_support gtest \
    io_floor blend_pass_bench read_fuzzer blend_fuzzer varnelith_image_tests image_api_bench \
    image_read_fuzzer; do
  if grep -qw "$unwanted" <<<"$targets"; then
    echo "the parent project has Varnelith's target $unwanted" >&2
    exit 1
  fi
done
grep -qw varnelith <<<"$targets"
grep -qw quorvantile <<<"$targets"

# The parent's own test is the only one CTest knows.
listed=$(cd "$work/build" && ctest -N)
if ! grep -q "Total Tests: 1$" <<<"$listed"; then
  echo "the parent project runs tests that are not its own:" >&2
  echo "$listed" >&2
  exit 1
fi
(cd "$work/build" && ctest --output-on-failure >/dev/null)
echo "added with add_subdirectory: the library and the tool alone"
