# Windows on ARM: Debian has no MinGW runtime for ARM, so this small runtime stands in for it:
# the programs' and DLLs' entry points (which run the static constructors), operator new and
# delete on the process heap, the few C++ ABI functions the compiler calls, and import
# libraries for the system DLLs, made by llvm-dlltool from the .def files here. Everything else
# comes from the system's msvcrt.dll.
set(VARNELITH_RUNTIME_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VARNELITH_IMPORT_DIR ${CMAKE_CURRENT_BINARY_DIR}/windows_arm_imports)
file(MAKE_DIRECTORY ${VARNELITH_IMPORT_DIR})
set(VARNELITH_IMPORT_LIBRARIES "")
foreach(dll kernel32 advapi32 msvcrt ntdll)
  set(def ${VARNELITH_RUNTIME_DIR}/imports/${dll}.def)
  set(library ${VARNELITH_IMPORT_DIR}/lib${dll}.a)
  execute_process(COMMAND ${VARNELITH_DLLTOOL} -m ${VARNELITH_DLLTOOL_MACHINE} -d ${def} -l ${library}
    RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "${VARNELITH_DLLTOOL} could not make ${library} from ${def}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  list(APPEND VARNELITH_IMPORT_LIBRARIES ${library})
endforeach()

set(VARNELITH_RUNTIME_SOURCES
  ${VARNELITH_RUNTIME_DIR}/start_program.c
  ${VARNELITH_RUNTIME_DIR}/start_dll.cpp
  ${VARNELITH_RUNTIME_DIR}/dll_main_default.cpp
  ${VARNELITH_RUNTIME_DIR}/static_constructors.cpp
  ${VARNELITH_RUNTIME_DIR}/heap_new.cpp
  ${VARNELITH_RUNTIME_DIR}/cxx_abi.cpp
  ${VARNELITH_RUNTIME_DIR}/libcxx_pieces.cpp
  ${VARNELITH_RUNTIME_DIR}/msvcrt_glue.c)
if(VARNELITH_DLLTOOL_MACHINE STREQUAL "arm")
  list(APPEND VARNELITH_RUNTIME_SOURCES ${VARNELITH_RUNTIME_DIR}/armnt_helpers.c)
endif()
add_library(varnelith_windows_arm_runtime STATIC ${VARNELITH_RUNTIME_SOURCES})
target_link_libraries(varnelith_windows_arm_runtime PRIVATE varnelith_warnings)
target_link_libraries(varnelith_windows_arm_runtime INTERFACE ${VARNELITH_IMPORT_LIBRARIES})
# Every program and DLL defined after this point links it.
link_libraries($<BUILD_INTERFACE:varnelith_windows_arm_runtime>)
