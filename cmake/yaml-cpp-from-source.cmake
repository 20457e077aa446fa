# yaml-cpp for the cross build, compiled from Debian's source package of the version the build
# machine uses (scripts/fetch-yaml-cpp-source unpacks it); the installed library is built for the
# build machine.
if(DEFINED ENV{XDG_CACHE_HOME})
  set(_yaml_cache "$ENV{XDG_CACHE_HOME}")
else()
  set(_yaml_cache "$ENV{HOME}/.cache")
endif()
set(NIMBREL_YAML_CPP_SOURCE "${_yaml_cache}/nimbrel-yaml-cpp/yaml-cpp-0.7.0+dfsg-8" CACHE PATH
    "yaml-cpp sources for cross builds (scripts/fetch-yaml-cpp-source)")
if(NOT EXISTS "${NIMBREL_YAML_CPP_SOURCE}/CMakeLists.txt")
  message(FATAL_ERROR "No yaml-cpp sources at ${NIMBREL_YAML_CPP_SOURCE}: run scripts/fetch-yaml-cpp-source")
endif()
set(YAML_CPP_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(YAML_CPP_BUILD_TOOLS OFF CACHE BOOL "" FORCE)
set(YAML_CPP_BUILD_CONTRIB OFF CACHE BOOL "" FORCE)
set(YAML_CPP_INSTALL OFF CACHE BOOL "" FORCE)
set(YAML_BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
add_subdirectory(${NIMBREL_YAML_CPP_SOURCE} ${CMAKE_BINARY_DIR}/yaml-cpp EXCLUDE_FROM_ALL SYSTEM)
