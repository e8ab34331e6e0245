# Resources for the Windows on ARM toolchains: windres cannot write ARM objects, so it writes a
# .res file, which llvm-cvtres turns into an object for the target machine.
string(TOUPPER ${VARNELITH_DLLTOOL_MACHINE} VARNELITH_CVTRES_MACHINE)
set(CMAKE_RC_COMPILE_OBJECT
  "<CMAKE_RC_COMPILER> -O res <DEFINES> <INCLUDES> <FLAGS> <SOURCE> <OBJECT>.res"
  "llvm-cvtres -machine:${VARNELITH_CVTRES_MACHINE} -out:<OBJECT> <OBJECT>.res")

# Appends a post-link step, a Python script run on each DLL, to the shared-library rules.
function(varnelith_after_dll_link script)
  foreach(lang C CXX)
    if(DEFINED CMAKE_${lang}_CREATE_SHARED_LIBRARY AND NOT CMAKE_${lang}_CREATE_SHARED_LIBRARY MATCHES "${script}")
      set(CMAKE_${lang}_CREATE_SHARED_LIBRARY ${CMAKE_${lang}_CREATE_SHARED_LIBRARY}
        "/usr/bin/python3 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src/windows_arm_runtime/${script}.py <TARGET>"
        PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# lld 14 gives every DLL's export table ordinal base 0; the DLLs are made to have base 1, as
# the x86 ones do.
varnelith_after_dll_link(export_base)
