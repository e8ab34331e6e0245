# What the Windows on ARM toolchain files share: clang for VARNELITH_WINDOWS_ARM_TARGET, lld,
# llvm-dlltool for the import libraries, and windres and widl of the x86-64 MinGW toolchain
# (resources and type libraries do not depend on the processor).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${VARNELITH_WINDOWS_ARM_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${VARNELITH_WINDOWS_ARM_TARGET})
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
if(VARNELITH_DLLTOOL_MACHINE STREQUAL "arm64")
  set(VARNELITH_WIDL x86_64-w64-mingw32-widl)
else()
  set(VARNELITH_WIDL i686-w64-mingw32-widl)
endif()
set(VARNELITH_DLLTOOL llvm-dlltool)
# The project builds src/windows_arm_runtime and links every program and DLL with it.
set(VARNELITH_OWN_WINDOWS_RUNTIME ON)

set(VARNELITH_LIBCXX_INCLUDE /usr/lib/llvm-14/include/c++/v1)
set(VARNELITH_MINGW_INCLUDE /usr/share/mingw-w64/include)
# The printf family is msvcrt.dll's own (MinGW's replacements are in its libmingwex, which
# does not exist for ARM). libc++ as headers only: no exceptions and no RTTI (the runtime has
# neither), its templates instantiated where they are used, no threads, and its declarations
# not marked as imported from a libc++ DLL (the runtime defines the few functions it needs).
set(CMAKE_C_FLAGS_INIT "-isystem ${VARNELITH_MINGW_INCLUDE} -D__USE_MINGW_ANSI_STDIO=0")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${VARNELITH_LIBCXX_INCLUDE} -isystem ${VARNELITH_MINGW_INCLUDE} \
-D__USE_MINGW_ANSI_STDIO=0 -fno-exceptions -fno-rtti -D_LIBCPP_DISABLE_EXTERN_TEMPLATE -D_LIBCPP_HAS_NO_THREADS \
-D_LIBCPP_DISABLE_VISIBILITY_ANNOTATIONS")
# lld in its MinGW mode, and none of the MinGW runtime libraries, which do not exist for ARM.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib")
endforeach()
# The system libraries come from the runtime's own import libraries instead of CMake's list.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "")
# The compiler checks build archives: a program cannot link before the runtime is built.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# windres writes a .res file, which lld links as it is: windres cannot write ARM objects.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/windows-arm-rules.cmake)

# No libraries or packages exist for these targets: none of the host's are taken for them.
set(CMAKE_FIND_ROOT_PATH /nonexistent)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
