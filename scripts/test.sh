#!/usr/bin/env bash
# Installs what the tests need, builds every target and runs every test:
#   the native suite (x86-64 Linux), with valgrind, ImageMagick, Pillow and the install test;
#   the same suite under the sanitizers, and a minute of fuzzing for each libFuzzer target;
#   the same suite cross-built for aarch64 and 32-bit ARM, run under qemu-user;
#   VARNELITH.dll for x86-64 and i686 Windows: its PE layout, and the DLL under Wine (the i686
#   programs only where this kernel runs 32-bit x86 programs; a line says so where it does not);
#   VARNELITH.dll, varnelith-image.dll and quorvantile.exe for Windows on ARM64 (clang and lld),
#   run under Debian's arm64 Wine on qemu-aarch64, and for 32-bit Windows on ARM (ARMNT) and
#   Windows CE, built and their PE files checked (not run: a line says why);
#   the same output bytes on every target.
# scripts/test.sh --native runs the native part (with the sanitizers and fuzzing) alone;
# scripts/test.sh --armnt runs, alone, a few cases of the ARMNT DLL and tool under Debian's
# armhf Wine on qemu-arm against the native library's and tool's bytes (some 13 minutes: about
# 7 for the Wine prefix, then about a minute a process).
set -euo pipefail
cd "$(dirname "$0")/.."
native_only=false
armnt_only=false
case "${1:-}" in
  --native) native_only=true ;;
  --armnt) armnt_only=true ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--native | --armnt]" >&2; exit 64 ;;
esac

# Debian packages: the toolchains and GoogleTest; SIMDe, over which the tests build the
# AVX-512 kernels for processors without AVX-512; valgrind, clang and its sanitizer and
# libFuzzer runtimes; ImageMagick and Pillow, the
# independent BMP writers and readers; locales, whose German definition the decimal-comma test
# builds; man-db, which renders the installed manual page; numpy, pytest, venv, setuptools, wheel,
# pip and Dask's distributed for the Python package and its tests, fsspec for the batch's URLs,
# mypy to check its types,
# psutil to see the sockets the
# batch example's clusters listen on; markdown-it to find the documentation's code blocks;
# libspng, libjpeg-turbo and libwebp, the tool's PNG, JPEG and WebP (and zlib, the PNG writer's), with libjpeg-turbo's
# cjpeg and djpeg, which write the damaged JPEG files of the tests and judge them and the
# reference for the JPEG output, and libwebp's cwebp and dwebp (webp), which do the same for
# WebP; ffmpeg, whose pipes of
# frames its tests go through; the mingw-w64
# cross compilers, widl and 64-bit Wine for Windows, pefile to read the DLL; the ARM cross
# compilers and qemu-user; lld, llvm (llvm-dlltool, llvm-cvtres) and libc++'s headers for
# Windows on ARM, whose arm64 Wine tests/platforms/arm64_wine.sh fetches apart from the
# system's packages.
# 32-bit Wine comes later, and only where this kernel runs 32-bit x86 programs.
packages=(g++ cmake pkg-config libgtest-dev libsimde-dev valgrind imagemagick python3-pil locales clang
  libclang-rt-14-dev man-db python3-numpy python3-pytest python3-venv python3-setuptools python3-pip
  python3-wheel mypy python3-distributed python3-fsspec python3-psutil python3-markdown-it libspng-dev zlib1g-dev
  libjpeg62-turbo-dev libjpeg-turbo-progs
  libwebp-dev webp ffmpeg)
$native_only || packages+=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools wine wine64
  python3-pefile qemu-user g++-aarch64-linux-gnu g++-arm-linux-gnueabihf lld llvm libc++-14-dev)

install_missing() {  # install_missing PACKAGE...
  local missing=() p sudo=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Installing ${missing[*]}"
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}
install_missing "${packages[@]}"

# Whether this kernel executes 32-bit x86 programs: a tiny static i686 program that only
# exits. Where it does not ("Exec format error"), 32-bit Wine cannot start, so the i686
# Windows programs are built and their PE files checked, but not run.
i686_not_run=""
if ! $native_only && ! $armnt_only; then
  probe=$(mktemp -d)
  if ! probe_errors=$(gcc -m32 -nostdlib -static -o "$probe/i686_probe" tests/platforms/i686_probe.c 2>&1); then
    i686_not_run="no i686 program could be built here to ask the kernel (${probe_errors%%$'\n'*})"
  elif ! probe_errors=$("$probe/i686_probe" 2>&1); then
    reason=${probe_errors##*: }
    i686_not_run="this kernel cannot execute 32-bit x86 programs${reason:+ ($reason)}"
  fi
  rm -rf "$probe"
  if [ -z "$i686_not_run" ]; then
    install_missing wine32:i386
  fi
fi
jobs=$(nproc)

# Every build here treats the project's warnings as errors.
werror=-DVARNELITH_WERROR=ON

# Every build is one of CMakePresets.json's: build PRESET configures and builds it quietly.
build() {  # build PRESET
  cmake --preset "$1" "$werror" >/dev/null
  cmake --build --preset "$1" -j"$jobs" >/dev/null
}

if $armnt_only; then
  echo "== ARMNT under armhf Wine on qemu-arm: a few cases of the DLL and the tool"
  build release
  build windows-armnt
  export ARMNT_WINE_CACHE=${ARMNT_WINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/varnelith/armhf-wine}
  tests/platforms/arm64_wine.sh "$ARMNT_WINE_CACHE" armhf >/dev/null
  # The other targets' tests are not selected; their folders are named because the script asks.
  VARNELITH_CROSS_TESTS=armnt /usr/bin/python3 tests/platforms/cross_platform_test.py build \
    --win64 build-mingw-x86_64 --win32-not-run "not asked for" --aarch64 build-aarch64-linux-gnu \
    --armhf build-arm-linux-gnueabihf --armnt build-windows-armnt
  exit 0
fi

echo "== native (x86-64 Linux)"
cmake --preset release -DVARNELITH_BUILD_TESTS=ON "$werror"
cmake --build --preset release -j"$jobs"
ctest --preset release --no-tests=error -j"$jobs"

echo "== the demo with nothing but a compiler and CMake (GoogleTest and Google Benchmark hidden)"
cmake -S . -B build-plain -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  >/dev/null
scripts/demo.sh build-plain | tee build-plain/demo.log
grep -q "the tests are left out" build-plain/demo.log
build/quorvantile examples/flowers.bmp examples/jar.bmp 0.5 build/demo-reference.bmp
cmp build-plain/result.bmp build/demo-reference.bmp

echo "== the Python package, installed from the checkout into a new virtual environment, and its tests"
rm -rf build-python
/usr/bin/python3 -m venv --system-site-packages build-python
CMAKE_BUILD_PARALLEL_LEVEL="$jobs" build-python/bin/pip install -q --no-build-isolation --no-index ./python
# From inside the environment's folder, so that the installed package is the one imported.
(cd build-python && timeout 900 bin/python -m pytest -q -p no:cacheprovider ../python/tests)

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
  build "$target"
  ctest --preset "$target" --no-tests=error -j"$jobs"
done

for target in x86_64 i686; do
  echo "== Windows $target"
  build "mingw-$target"
done
/usr/bin/python3 tests/platforms/pe_check.py build-mingw-x86_64/VARNELITH.dll build-mingw-i686/VARNELITH.dll \
  build-mingw-x86_64/quorvantile.exe build-mingw-i686/quorvantile.exe
/usr/bin/python3 tests/platforms/image_pe_check.py build-mingw-x86_64/varnelith-image.dll \
  build-mingw-i686/varnelith-image.dll
win32=(--win32 build-mingw-i686)
if [ -n "$i686_not_run" ]; then
  echo "NOT RUN: the i686 Windows programs (built, PE files checked): $i686_not_run"
  win32=(--win32-not-run "$i686_not_run")
fi
tests/platforms/image_wine_test.sh 64 build-mingw-x86_64
[ -n "$i686_not_run" ] || tests/platforms/image_wine_test.sh 32 build-mingw-i686

echo "== Windows on ARM: ARM64 and ARMNT (with VARNELITH.dll for Windows CE)"
arm_started=$SECONDS
for target in arm64 armnt; do
  build "windows-$target"
done
/usr/bin/python3 tests/platforms/pe_check.py build-windows-arm64/VARNELITH.dll build-windows-armnt/VARNELITH.dll \
  build-windows-arm64/quorvantile.exe build-windows-armnt/quorvantile.exe
/usr/bin/python3 tests/platforms/image_pe_check.py build-windows-arm64/varnelith-image.dll \
  build-windows-armnt/varnelith-image.dll
/usr/bin/python3 tests/platforms/arm_pe_check.py build-windows-arm64 build-windows-armnt
armnt_not_run="Wine on qemu-arm takes about a minute to start each 32-bit ARM process here (scripts/test.sh --armnt runs a few cases), and nothing here runs Windows CE; the ARMNT division and conversion helpers ran in the armhf suite"
echo "NOT RUN: the ARMNT and Windows CE programs (built, PE files checked): $armnt_not_run"
# arm64 Wine, kept between runs outside the clone: downloaded and unpacked on the first run only.
arm64_wine_started=$SECONDS
export ARM64_WINE_CACHE=${ARM64_WINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/varnelith/arm64-wine}
tests/platforms/arm64_wine.sh "$ARM64_WINE_CACHE" >/dev/null
echo "arm64 Wine ready in $((SECONDS - arm64_wine_started)) s; the ARM builds and checks took $((arm64_wine_started - arm_started)) s"
tests/platforms/image_wine_test.sh arm64 build-windows-arm64

echo "== the same bytes on every target"
cross_started=$SECONDS
/usr/bin/python3 tests/platforms/cross_platform_test.py build \
  --win64 build-mingw-x86_64 "${win32[@]}" \
  --aarch64 build-aarch64-linux-gnu --armhf build-arm-linux-gnueabihf --arm64 build-windows-arm64
echo "time: the Windows on ARM builds, checks and arm64 Wine $((cross_started - arm_started)) s; the cross-target comparison (every target, ARM64 with them) $((SECONDS - cross_started)) s"
echo "NOT RUN: the ARMNT and Windows CE programs: $armnt_not_run"
[ -z "$i686_not_run" ] || echo "NOT RUN: the i686 Windows programs: $i686_not_run"
