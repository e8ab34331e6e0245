# The Windows CE copy of VARNELITH.dll, in the 32-bit ARM build: ce/VARNELITH.dll. The same
# sources as VARNELITH.dll, compiled with VARNELITH_WINDOWS_CE over the platform layer's CE
# files, and linked with the runtime's CE build against one import library, coredll.dll's,
# made from imports/coredll.def: the functions Windows CE's coredll is documented to export.
# A function outside that list leaves the link with an undefined symbol. After the link,
# windows_ce_module.py checks the imports against the list again and marks the module as a
# Windows CE one (lld refuses /subsystem:windowsce).
set(VARNELITH_CE_DEF ${VARNELITH_RUNTIME_DIR}/imports/coredll.def)
set(VARNELITH_CE_IMPORTS ${VARNELITH_IMPORT_DIR}/libcoredll.a)
execute_process(COMMAND ${VARNELITH_DLLTOOL} -m ${VARNELITH_DLLTOOL_MACHINE} -d ${VARNELITH_CE_DEF}
  -l ${VARNELITH_CE_IMPORTS} RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "${VARNELITH_DLLTOOL} could not make ${VARNELITH_CE_IMPORTS} from ${VARNELITH_CE_DEF}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VARNELITH_CE_DEF})

# The runtime, built for CE: no standard streams from the C runtime (CE's has no __iob_func) and
# no _scprintf; and the stack probe (ntdll's on the desktop) and abort, which CE's coredll is not
# documented to export, of its own.
add_library(varnelith_windows_ce_runtime STATIC ${VARNELITH_RUNTIME_SOURCES}
  ${VARNELITH_RUNTIME_DIR}/windows_ce_stack_probe.c ${VARNELITH_RUNTIME_DIR}/windows_ce_abort.c)
set_property(TARGET varnelith_windows_ce_runtime PROPERTY LINK_LIBRARIES "")
set_property(TARGET varnelith_windows_ce_runtime PROPERTY INTERFACE_LINK_LIBRARIES "")
target_compile_definitions(varnelith_windows_ce_runtime PRIVATE VARNELITH_WINDOWS_CE)
target_link_libraries(varnelith_windows_ce_runtime PRIVATE varnelith_warnings)
target_link_libraries(varnelith_windows_ce_runtime INTERFACE ${VARNELITH_CE_IMPORTS})

set(VARNELITH_CE_SOURCES "")
foreach(layer ${VARNELITH_LAYERS})
  string(TOUPPER ${layer} LAYER)
  list(APPEND VARNELITH_CE_SOURCES ${VARNELITH_${LAYER}_SOURCES})
endforeach()
list(FILTER VARNELITH_CE_SOURCES EXCLUDE REGEX "src/platform/files_windows_[a-z]+\\.cpp$")
list(APPEND VARNELITH_CE_SOURCES src/platform/files_windows_ce.cpp)
list(TRANSFORM VARNELITH_CE_SOURCES REPLACE "src/platform/threads_windows\\.cpp$" "src/platform/threads_windows_ce.cpp")
add_library(varnelith_windows_ce SHARED ${VARNELITH_CE_SOURCES} ${VARNELITH_MODULE_SOURCES}
  src/module/varnelith.rc src/module/varnelith.def)
# Nothing of the desktop runtime's, which every target here links otherwise.
set_property(TARGET varnelith_windows_ce PROPERTY LINK_LIBRARIES "")
target_include_directories(varnelith_windows_ce PRIVATE include src)
target_compile_definitions(varnelith_windows_ce PRIVATE VARNELITH_BUILDING VARNELITH_WINDOWS_CE)
# clang would turn the sampler's floor of a float widened to double into floorf, which CE's
# runtime is not documented to have; floor itself gives the same value.
target_compile_options(varnelith_windows_ce PRIVATE -fno-builtin-floor -fno-builtin-ceil)
target_link_libraries(varnelith_windows_ce PRIVATE varnelith_windows_ce_runtime varnelith_exact_fp
  varnelith_warnings)
target_link_options(varnelith_windows_ce PRIVATE ${VARNELITH_WINDOWS_STRIP})
set_target_properties(varnelith_windows_ce PROPERTIES OUTPUT_NAME VARNELITH PREFIX "" IMPORT_PREFIX "lib"
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/ce ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/ce
  LINK_DEPENDS ${VARNELITH_CE_DEF})
add_custom_command(TARGET varnelith_windows_ce POST_BUILD
  COMMAND /usr/bin/python3 ${VARNELITH_RUNTIME_DIR}/windows_ce_module.py $<TARGET_FILE:varnelith_windows_ce>
    ${VARNELITH_CE_DEF}
  VERBATIM)
