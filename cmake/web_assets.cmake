# The page's files, the one list both desktop shells serve from: each entry is "name|MIME type".
# The name is the path under the page's origin and the file in web/ (main.js is built from
# web/script/, see nimbrel_stamp_main_js); on Windows each file is an RCDATA resource, numbered
# from 101 in this order.
set(NIMBREL_WEB_ASSETS
  "index.html|text/html"
  "main.js|text/javascript"
  "styles.css|text/css"
  "icon.png|image/png")
set(NIMBREL_WEB_ASSET_FIRST_ID 101)
set(NIMBREL_STAMPED_MAIN_JS ${CMAKE_BINARY_DIR}/generated/web/main.js)

# The page script as embedded: the parts in web/script/ joined in file-name order into
# NIMBREL_STAMPED_MAIN_JS, with the build's service origin stamped in; add that file to a target's
# dependencies.
function(nimbrel_stamp_main_js)
  set(_out ${NIMBREL_STAMPED_MAIN_JS})
  file(GLOB _parts CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/script/*.js)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DPARTS_DIR=${PROJECT_SOURCE_DIR}/web/script -DOUT=${_out}
      -DORIGIN=${NIMBREL_SERVICE_ORIGIN} -P ${PROJECT_SOURCE_DIR}/cmake/stamp_origin.cmake
    DEPENDS ${_parts} ${PROJECT_SOURCE_DIR}/cmake/stamp_origin.cmake
    VERBATIM)
endfunction()

# Reads the list: sets NIMBREL_WEB_ASSET_NAMES, _TYPES, _IDS (parallel lists) and _FILES (the
# files to embed: web/ or, for main.js, NIMBREL_STAMPED_MAIN_JS) in the caller's scope.
macro(nimbrel_read_web_assets)
  set(NIMBREL_WEB_ASSET_NAMES)
  set(NIMBREL_WEB_ASSET_TYPES)
  set(NIMBREL_WEB_ASSET_IDS)
  set(NIMBREL_WEB_ASSET_FILES)
  set(_nimbrel_asset_id ${NIMBREL_WEB_ASSET_FIRST_ID})
  foreach(_nimbrel_asset IN LISTS NIMBREL_WEB_ASSETS)
    string(REPLACE "|" ";" _nimbrel_fields "${_nimbrel_asset}")
    list(GET _nimbrel_fields 0 _nimbrel_name)
    list(GET _nimbrel_fields 1 _nimbrel_type)
    list(APPEND NIMBREL_WEB_ASSET_NAMES ${_nimbrel_name})
    list(APPEND NIMBREL_WEB_ASSET_TYPES ${_nimbrel_type})
    list(APPEND NIMBREL_WEB_ASSET_IDS ${_nimbrel_asset_id})
    if(_nimbrel_name STREQUAL "main.js")
      list(APPEND NIMBREL_WEB_ASSET_FILES ${NIMBREL_STAMPED_MAIN_JS})
    elseif(EXISTS ${PROJECT_SOURCE_DIR}/web/${_nimbrel_name})
      list(APPEND NIMBREL_WEB_ASSET_FILES ${PROJECT_SOURCE_DIR}/web/${_nimbrel_name})
    else()
      message(FATAL_ERROR "web/${_nimbrel_name} is in NIMBREL_WEB_ASSETS but missing")
    endif()
    math(EXPR _nimbrel_asset_id "${_nimbrel_asset_id} + 1")
  endforeach()
endmacro()

# The table the shells' resource handlers read: generated/nimbrel/web_assets.h.
function(nimbrel_write_web_asset_header)
  nimbrel_read_web_assets()
  set(NIMBREL_WEB_ASSET_ROWS "")
  foreach(_name _type _id IN ZIP_LISTS NIMBREL_WEB_ASSET_NAMES NIMBREL_WEB_ASSET_TYPES
          NIMBREL_WEB_ASSET_IDS)
    string(APPEND NIMBREL_WEB_ASSET_ROWS "    {\"/${_name}\", \"${_type}\", ${_id}},\n")
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/web_assets.h.in
    ${CMAKE_BINARY_DIR}/generated/nimbrel/web_assets.h @ONLY)
endfunction()

# The GResource entries of the assets, under web/ (sources found in generated/ first, then in the
# source tree); sets NIMBREL_WEB_ASSET_GRESOURCE_XML and NIMBREL_WEB_ASSET_FILES.
function(nimbrel_web_asset_gresource_xml)
  nimbrel_read_web_assets()
  set(_xml "")
  foreach(_name IN LISTS NIMBREL_WEB_ASSET_NAMES)
    string(APPEND _xml "    <file alias=\"web/${_name}\" compressed=\"true\">web/${_name}</file>\n")
  endforeach()
  set(NIMBREL_WEB_ASSET_GRESOURCE_XML "${_xml}" PARENT_SCOPE)
  set(NIMBREL_WEB_ASSET_FILES "${NIMBREL_WEB_ASSET_FILES}" PARENT_SCOPE)
endfunction()

# The resource script of the assets, one RCDATA line each, written to `rc_file`; sets
# NIMBREL_WEB_ASSET_FILES.
function(nimbrel_write_web_asset_rc rc_file)
  nimbrel_read_web_assets()
  set(_rc "")
  foreach(_id _file IN ZIP_LISTS NIMBREL_WEB_ASSET_IDS NIMBREL_WEB_ASSET_FILES)
    string(APPEND _rc "${_id} RCDATA \"${_file}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT ${rc_file} CONTENT "${_rc}" @ONLY)
  set(NIMBREL_WEB_ASSET_FILES "${NIMBREL_WEB_ASSET_FILES}" PARENT_SCOPE)
endfunction()
