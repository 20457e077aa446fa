# The Windows executable's resources: version record, icon group 32512 (16 to 256 px, 32-bit,
# made from our PNG artwork with ImageMagick at build time) and the application manifest.

enable_language(RC)

# Debian's own binary first: a plain "convert" on PATH may be something else.
find_program(NIMBREL_IMAGEMAGICK NAMES convert-im6.q16 convert REQUIRED)

set(_sizes 16 32 48 128 256)
set(_pngs)
foreach(_size ${_sizes})
  if(EXISTS ${PROJECT_SOURCE_DIR}/icons/icon-${_size}.png)
    list(APPEND _pngs ${PROJECT_SOURCE_DIR}/icons/icon-${_size}.png)
  endif()
endforeach()
set(NIMBREL_ICO_FILE ${CMAKE_BINARY_DIR}/generated/nimbrel.ico)
list(LENGTH _pngs _count)
if(_count EQUAL 5)
  set(_icon_command ${NIMBREL_IMAGEMAGICK} ${_pngs} ${NIMBREL_ICO_FILE})
  set(_icon_inputs ${_pngs})
else()
  # Without the drawn sizes, scale the page's 128 px icon to every size.
  set(_icon_command ${NIMBREL_IMAGEMAGICK} ${PROJECT_SOURCE_DIR}/web/icon.png
      -define icon:auto-resize=256,128,48,32,16 ${NIMBREL_ICO_FILE})
  set(_icon_inputs ${PROJECT_SOURCE_DIR}/web/icon.png)
endif()
add_custom_command(OUTPUT ${NIMBREL_ICO_FILE}
  COMMAND ${_icon_command}
  DEPENDS ${_icon_inputs}
  COMMENT "Windows icon group from the PNG artwork" VERBATIM)
# The rule lives in this folder; targets of other folders that compile the resource script reach
# it only through a target.
add_custom_target(nimbrel_windows_icon DEPENDS ${NIMBREL_ICO_FILE})

set(NIMBREL_MANIFEST_FILE ${PROJECT_SOURCE_DIR}/src/shell/win/nimbrel.manifest)
configure_file(${PROJECT_SOURCE_DIR}/src/shell/win/resources.rc.in
  ${CMAKE_BINARY_DIR}/generated/nimbrel_resources.rc @ONLY)

# Adds the resources to an executable.
function(nimbrel_add_windows_resources target)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated/nimbrel_resources.rc)
  add_dependencies(${target} nimbrel_windows_icon)
  # Source properties belong to a folder: set them where the target is.
  set_source_files_properties(${CMAKE_BINARY_DIR}/generated/nimbrel_resources.rc
    TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${NIMBREL_ICO_FILE};${NIMBREL_MANIFEST_FILE}")
endfunction()
