# nlohmann/json for the cross build: the build machine's header-only package, exposed through a
# directory that holds only its headers.
if(NOT TARGET nlohmann_json::nlohmann_json)
  set(_nimbrel_json_include ${CMAKE_BINARY_DIR}/cross-include/json)
  file(MAKE_DIRECTORY ${_nimbrel_json_include})
  if(NOT EXISTS ${_nimbrel_json_include}/nlohmann)
    file(CREATE_LINK /usr/include/nlohmann ${_nimbrel_json_include}/nlohmann SYMBOLIC)
  endif()
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_nimbrel_json_include})
endif()
