# libvarnelith-image: the C API for images in memory, over the same reader, pass and output
# layer as BMPBlend. Shared (libvarnelith-image.so.1, varnelith-image.dll) with the API's
# functions as its only exports, and static (libvarnelith-image.a); installed as
# varnelith::image and varnelith::image_static, and with varnelith-image.pc.

# The core without BMPBlend's own face: its entry, its messages, its ratio text and the file
# blend behind it.
set(VARNELITH_IMAGE_SOURCES ${VARNELITH_SOURCES})
list(REMOVE_ITEM VARNELITH_IMAGE_SOURCES src/blend/blend_entry.cpp src/blend/blend_files.cpp
  src/blend/messages.cpp src/blend/ratio.cpp)
# Compiled once for both libraries; the API's own files twice, since on Windows the DLL's
# functions are exported and the archive's are not.
add_library(varnelith_image_objects OBJECT ${VARNELITH_IMAGE_SOURCES})
set_target_properties(varnelith_image_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(varnelith_image_objects PRIVATE include src)
target_link_libraries(varnelith_image_objects PRIVATE varnelith_exact_fp varnelith_warnings)
set(VARNELITH_IMAGE_API_SOURCES src/image/image_report.cpp src/image/image_read.cpp
  src/image/image_write.cpp src/image/image_blend.cpp)

add_library(varnelith_image SHARED ${VARNELITH_IMAGE_API_SOURCES} $<TARGET_OBJECTS:varnelith_image_objects>)
add_library(varnelith_image_static STATIC ${VARNELITH_IMAGE_API_SOURCES}
  $<TARGET_OBJECTS:varnelith_image_objects>)
add_library(varnelith::image ALIAS varnelith_image)
add_library(varnelith::image_static ALIAS varnelith_image_static)
foreach(target varnelith_image varnelith_image_static)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_include_directories(${target} PRIVATE include src)
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:varnelith_exact_fp>
    $<BUILD_INTERFACE:varnelith_warnings>)
endforeach()
target_compile_definitions(varnelith_image PRIVATE VARNELITH_IMAGE_BUILDING)
# On Windows the static archive's users declare nothing imported.
target_compile_definitions(varnelith_image_static PUBLIC VARNELITH_IMAGE_STATIC)
set_target_properties(varnelith_image_static PROPERTIES OUTPUT_NAME varnelith-image
  POSITION_INDEPENDENT_CODE ON EXPORT_NAME image_static)
set_target_properties(varnelith_image PROPERTIES OUTPUT_NAME varnelith-image EXPORT_NAME image)
if(WIN32)
  # varnelith-image.dll: the API's functions by name, from the module-definition file; it
  # needs nothing but system DLLs.
  target_sources(varnelith_image PRIVATE src/image/varnelith-image.def src/image/varnelith-image.rc)
  set_target_properties(varnelith_image PROPERTIES PREFIX "" IMPORT_PREFIX "lib")
  target_link_options(varnelith_image PRIVATE -static -static-libgcc -static-libstdc++)
else()
  set(VARNELITH_IMAGE_EXPORT_MAP ${CMAKE_CURRENT_SOURCE_DIR}/src/image/varnelith-image.map)
  target_link_options(varnelith_image PRIVATE "LINKER:--version-script=${VARNELITH_IMAGE_EXPORT_MAP}")
  set_target_properties(varnelith_image PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${VARNELITH_IMAGE_EXPORT_MAP})
  # A program that links the archive links the C++ runtime too.
  target_link_libraries(varnelith_image_static INTERFACE stdc++ m)
endif()

install(TARGETS varnelith_image varnelith_image_static EXPORT varnelithImageTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/varnelith/image.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/varnelith)
install(EXPORT varnelithImageTargets NAMESPACE varnelith::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/varnelith)
configure_file(cmake/varnelith-image.pc.in ${CMAKE_CURRENT_BINARY_DIR}/varnelith-image.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/varnelith-image.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
