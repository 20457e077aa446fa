# The desktop program on Linux: GTK 3 + WebKitGTK 4.1 + Ayatana AppIndicator.
pkg_check_modules(NIMBREL_GUI_DEPS IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources)
if(NOT NIMBREL_GUI_DEPS_FOUND OR NOT GLIB_COMPILE_RESOURCES)
  message(STATUS "nimbrel: GTK, WebKitGTK 4.1 or AppIndicator not found; the desktop program is not built")
  return()
endif()

# The web assets (the list in cmake/web_assets.cmake) and the window's icons, zlib-compressed into
# the executable; nothing is read from disk at run time. The page script carries the build's
# service origin (its shop link): generated/ is searched first.
nimbrel_stamp_main_js()
nimbrel_web_asset_gresource_xml()
set(_resource_files ${NIMBREL_WEB_ASSET_FILES})
set(_resource_xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/app/nimbrel\">\n")
string(APPEND _resource_xml "${NIMBREL_WEB_ASSET_GRESOURCE_XML}")
foreach(_size 16 32 48 128 256)
  string(APPEND _resource_xml "    <file alias=\"icons/icon-${_size}.png\" compressed=\"true\">icons/icon-${_size}.png</file>\n")
  list(APPEND _resource_files ${PROJECT_SOURCE_DIR}/icons/icon-${_size}.png)
endforeach()
string(APPEND _resource_xml "  </gresource>\n</gresources>\n")
file(WRITE ${CMAKE_BINARY_DIR}/generated/nimbrel_resources.xml.in "${_resource_xml}")
configure_file(${CMAKE_BINARY_DIR}/generated/nimbrel_resources.xml.in
  ${CMAKE_BINARY_DIR}/generated/nimbrel_resources.xml COPYONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/nimbrel_resources.c
  COMMAND ${GLIB_COMPILE_RESOURCES} --target=${CMAKE_BINARY_DIR}/generated/nimbrel_resources.c
    --sourcedir=${CMAKE_BINARY_DIR}/generated --sourcedir=${PROJECT_SOURCE_DIR}
    --generate-source ${CMAKE_BINARY_DIR}/generated/nimbrel_resources.xml
  DEPENDS ${CMAKE_BINARY_DIR}/generated/nimbrel_resources.xml ${_resource_files}
  COMMENT "Embedding web assets and icons"
  VERBATIM)

add_library(nimbrel_gui OBJECT
  gui_main_gtk.cpp instance_guard_posix.cpp page_gtk.cpp tray_gtk.cpp window_gtk.cpp
  ${CMAKE_BINARY_DIR}/generated/nimbrel_resources.c)
target_link_libraries(nimbrel_gui PUBLIC nimbrel_desktop_start nimbrel_page
  PkgConfig::NIMBREL_GUI_DEPS)
target_compile_options(nimbrel_gui PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${NIMBREL_WARNINGS}>)
# Developer tools only in debug builds.
target_compile_definitions(nimbrel_gui PRIVATE NIMBREL_DEVELOPER_TOOLS=$<IF:$<CONFIG:Debug>,1,0>)

add_executable(nimbrel test_hooks_none.cpp)
target_link_libraries(nimbrel PRIVATE nimbrel_gui)
target_compile_options(nimbrel PRIVATE ${NIMBREL_WARNINGS})
set_target_properties(nimbrel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

if(NIMBREL_BUILD_TESTS)
  # The desktop tests' copy: the same program plus test_hooks_gtk.cpp, never shipped.
  add_executable(nimbrel-testshell test_hooks_gtk.cpp)
  target_link_libraries(nimbrel-testshell PRIVATE nimbrel_gui)
  target_compile_options(nimbrel-testshell PRIVATE ${NIMBREL_WARNINGS})
  set_target_properties(nimbrel-testshell PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

if(NIMBREL_BUILD_TESTS)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/desktop ${CMAKE_BINARY_DIR}/tests/desktop)
endif()
