# The page script as embedded: web/main.js with the build's service origin stamped in.
# Sets NIMBREL_STAMPED_MAIN_JS to the generated file; add it to a target's dependencies.
function(nimbrel_stamp_main_js)
  set(_out ${CMAKE_BINARY_DIR}/generated/web/main.js)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/web/main.js -DOUT=${_out}
      -DORIGIN=${NIMBREL_SERVICE_ORIGIN} -P ${PROJECT_SOURCE_DIR}/cmake/stamp_origin.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/web/main.js ${PROJECT_SOURCE_DIR}/cmake/stamp_origin.cmake
    VERBATIM)
  set(NIMBREL_STAMPED_MAIN_JS ${_out} PARENT_SCOPE)
endfunction()
