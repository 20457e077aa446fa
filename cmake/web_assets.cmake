# The page script as embedded: the parts in web/script/ joined in file-name order into one main.js,
# with the build's service origin stamped in. Sets NIMBREL_STAMPED_MAIN_JS to the generated file;
# add it to a target's dependencies.
function(nimbrel_stamp_main_js)
  set(_out ${CMAKE_BINARY_DIR}/generated/web/main.js)
  file(GLOB _parts CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/script/*.js)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DPARTS_DIR=${PROJECT_SOURCE_DIR}/web/script -DOUT=${_out}
      -DORIGIN=${NIMBREL_SERVICE_ORIGIN} -P ${PROJECT_SOURCE_DIR}/cmake/stamp_origin.cmake
    DEPENDS ${_parts} ${PROJECT_SOURCE_DIR}/cmake/stamp_origin.cmake
    VERBATIM)
  set(NIMBREL_STAMPED_MAIN_JS ${_out} PARENT_SCOPE)
endfunction()
