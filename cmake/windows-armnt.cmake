# Cross-compiles for 32-bit Windows on ARM (ARMNT, Thumb-2) with Debian's clang and lld, as
# windows-arm64.cmake does for ARM64. Wine on qemu-arm takes about 50 s to start each process
# here, so the programs are built and their PE files checked, but not run.
set(VARNELITH_WINDOWS_ARM_TARGET armv7-w64-windows-gnu)
set(VARNELITH_DLLTOOL_MACHINE arm)
set(CMAKE_SYSTEM_PROCESSOR ARM)
include(${CMAKE_CURRENT_LIST_DIR}/windows-arm-common.cmake)
