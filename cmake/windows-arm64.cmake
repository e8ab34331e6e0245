# Cross-compiles for Windows on ARM64 with Debian's clang and lld: there is no MinGW toolchain
# for ARM here, so the code compiles against the mingw-w64 headers and libc++'s headers, and
# links against our own small runtime and import libraries (src/windows_arm_runtime).
# arm64 Wine under qemu-aarch64 runs the result (tests/platforms/arm64_wine.sh).
set(VARNELITH_WINDOWS_ARM_TARGET aarch64-w64-windows-gnu)
set(VARNELITH_DLLTOOL_MACHINE arm64)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
include(${CMAKE_CURRENT_LIST_DIR}/windows-arm-common.cmake)
