#!/usr/bin/env bash
# Installs what the tests need, builds every target and runs every test:
#   the native suite (x86-64 Linux), with valgrind, ImageMagick, Pillow and the install test;
#   the same suite under the sanitizers, and a minute of fuzzing for each libFuzzer target;
#   the same suite cross-built for aarch64 and 32-bit ARM, run under qemu-user;
#   VARNELITH.dll for x86-64 and i686 Windows: its PE layout, and the DLL under Wine;
#   the same output bytes on every target.
# scripts/test.sh --native runs the native part (with the sanitizers and fuzzing) alone.
set -euo pipefail
cd "$(dirname "$0")/.."
native_only=false
[ "${1:-}" = "--native" ] && native_only=true

# Debian packages: the toolchains and GoogleTest; valgrind, clang and its sanitizer and
# libFuzzer runtimes; ImageMagick and Pillow, the
# independent BMP writers and readers; locales, whose German definition the decimal-comma test
# builds; man-db, which renders the installed manual page; the mingw-w64 cross compilers, widl
# and Wine for Windows, pefile to read the DLL; the ARM cross compilers and qemu-user.
packages=(g++ cmake pkg-config libgtest-dev valgrind imagemagick python3-pil locales clang
  libclang-rt-14-dev man-db)
$native_only || packages+=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools wine wine64
  wine32:i386 python3-pefile qemu-user g++-aarch64-linux-gnu g++-arm-linux-gnueabihf)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # 32-bit Wine comes from the i386 architecture.
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
jobs=$(nproc)

# Every build here treats the project's warnings as errors.
werror=-DVARNELITH_WERROR=ON

build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$werror" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
}

echo "== native (x86-64 Linux)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVARNELITH_BUILD_TESTS=ON "$werror"
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs"

echo "== native, under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer"
cmake --preset sanitize "$werror" >/dev/null
cmake --build --preset sanitize -j"$jobs" >/dev/null
ctest --preset sanitize --no-tests=error -j"$jobs"

echo "== fuzzing, a minute for each target"
# fuzz/run.sh configures the same preset again and keeps this cached option.
cmake --preset fuzz "$werror" >/dev/null
fuzz/run.sh 60
$native_only && exit 0

for target in aarch64-linux-gnu arm-linux-gnueabihf; do
  echo "== $target, under qemu-user"
  build "build-$target" --toolchain "cmake/$target.cmake"
  ctest --test-dir "build-$target" --output-on-failure --no-tests=error -j"$jobs"
done

for target in x86_64 i686; do
  echo "== Windows $target"
  build "build-mingw-$target" --toolchain "cmake/mingw-w64-$target.cmake"
done
/usr/bin/python3 tests/platforms/pe_check.py build-mingw-x86_64/VARNELITH.dll build-mingw-i686/VARNELITH.dll \
  build-mingw-x86_64/quorvantile.exe build-mingw-i686/quorvantile.exe
/usr/bin/python3 tests/platforms/image_pe_check.py build-mingw-x86_64/varnelith-image.dll \
  build-mingw-i686/varnelith-image.dll
tests/platforms/image_wine_test.sh build-mingw-x86_64 build-mingw-i686

echo "== the same bytes on every target"
/usr/bin/python3 tests/platforms/cross_platform_test.py build \
  --win64 build-mingw-x86_64 --win32 build-mingw-i686 \
  --aarch64 build-aarch64-linux-gnu --armhf build-arm-linux-gnueabihf
