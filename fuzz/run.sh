#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for SECONDS (default 60) from the seed corpora.
#   fuzz/run.sh [SECONDS] [JOBS]
# New inputs go to build-fuzz/corpus-*, anything that crashes or hangs to build-fuzz/artifacts/
# (keep it under tests/fuzz_regressions/ once fixed, with its row in outcomes.tsv there).
# Exits non-zero when a target fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-1}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" >/dev/null
mkdir -p build-fuzz/artifacts
# image_read reads what read reads: it starts from the same seeds.
targets=(read blend image_read exif)
# The tool's PNG, JPEG and WebP readers, built where libspng, libjpeg-turbo and libwebp are.
[ -x build-fuzz/fuzz/picture_read_fuzzer ] && targets+=(picture_read)
for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus-$target
  mkdir -p "$corpus"
  seeds=$target
  [ "$target" = image_read ] && seeds=read
  [ "$target" = picture_read ] && seeds=picture
  # The seeds, without the table of their outcomes that the test suite reads.
  find fuzz/corpus/$seeds -maxdepth 1 -type f ! -name outcomes.tsv -exec cp -n {} "$corpus"/ \;
  echo "== ${target}_fuzzer for ${seconds} s"
  fork=()
  [ "$jobs" -gt 1 ] && fork=(-fork="$jobs")
  build-fuzz/fuzz/${target}_fuzzer "${fork[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/$target- "$corpus" 2>&1 |
    grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)|ERROR|SUMMARY|crash-|timeout-|oom-" || true
  test "${PIPESTATUS[0]}" -eq 0
done
