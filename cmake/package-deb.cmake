# The Debian package (scripts/package-deb): the client in /usr/bin, the core and its rule sets in
# /usr/lib/nimbrel (root-owned, where the client looks when installed), a desktop entry, hicolor
# icons, a manual page. Dependencies come from dpkg-shlibdeps on the binaries, plus what the
# client reaches at run time without linking it.
set(NIMBREL_PACKAGE_CORE "${NIMBREL_DEV_DIR}/binaries/sing-box" CACHE FILEPATH
  "The proxy core the package ships (a stripped copy)")
set(NIMBREL_PACKAGE_RULE_SETS "${NIMBREL_DEV_DIR}/binaries" CACHE PATH
  "Folder holding geoip-cn.srs, geosite-cn.srs and geosite-private.srs for the package")
set(NIMBREL_PACKAGE_CORE_LICENSE "" CACHE FILEPATH "The core's licence text")
set(NIMBREL_PACKAGE_CORE_VERSION "" CACHE STRING "The core's version")
set(NIMBREL_PACKAGE_CORE_TAGS "" CACHE STRING "The build tags the core was built with")

set(_pkg ${CMAKE_BINARY_DIR}/package)
set(_src ${PROJECT_SOURCE_DIR}/packaging/linux)

# The copyright file quotes the core's licence, indented as the format wants.
if(NOT EXISTS "${NIMBREL_PACKAGE_CORE_LICENSE}")
  message(FATAL_ERROR "NIMBREL_PACKAGE_CORE_LICENSE must name the core's licence file")
endif()
file(STRINGS "${NIMBREL_PACKAGE_CORE_LICENSE}" _lines)
set(CORE_LICENSE "")
foreach(_line IN LISTS _lines)
  if(_line STREQUAL "")
    string(APPEND CORE_LICENSE " .\n")
  else()
    string(APPEND CORE_LICENSE " ${_line}\n")
  endif()
endforeach()
string(REGEX REPLACE "\n$" "" CORE_LICENSE "${CORE_LICENSE}")
set(CORE_VERSION ${NIMBREL_PACKAGE_CORE_VERSION})
set(CORE_TAGS ${NIMBREL_PACKAGE_CORE_TAGS})
set(VERSION ${PROJECT_VERSION})
set(APP_ID ${NIMBREL_APP_ID})
configure_file(${_src}/copyright.in ${_pkg}/copyright @ONLY)
configure_file(${_src}/changelog.in ${_pkg}/changelog @ONLY)
configure_file(${_src}/nimbrel.1 ${_pkg}/nimbrel.1 @ONLY)
add_custom_command(OUTPUT ${_pkg}/changelog.gz ${_pkg}/nimbrel.1.gz
  COMMAND gzip -9nf -k ${_pkg}/changelog ${_pkg}/nimbrel.1
  DEPENDS ${_pkg}/changelog ${_pkg}/nimbrel.1)
add_custom_target(nimbrel-package-files ALL DEPENDS ${_pkg}/changelog.gz ${_pkg}/nimbrel.1.gz)

install(TARGETS nimbrel RUNTIME DESTINATION bin)
install(PROGRAMS ${NIMBREL_PACKAGE_CORE} DESTINATION lib/nimbrel RENAME sing-box)
install(FILES ${NIMBREL_PACKAGE_RULE_SETS}/geoip-cn.srs ${NIMBREL_PACKAGE_RULE_SETS}/geosite-cn.srs
  ${NIMBREL_PACKAGE_RULE_SETS}/geosite-private.srs DESTINATION lib/nimbrel)
# Named after the application id, which GNOME matches to the running window.
install(FILES ${_src}/nimbrel.desktop DESTINATION share/applications RENAME ${NIMBREL_APP_ID}.desktop)
foreach(_size 16 32 48 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/icon-${_size}.png
    DESTINATION share/icons/hicolor/${_size}x${_size}/apps RENAME nimbrel.png)
endforeach()
install(FILES ${_pkg}/nimbrel.1.gz DESTINATION share/man/man1)
install(FILES ${_pkg}/copyright ${_pkg}/changelog.gz DESTINATION share/doc/nimbrel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nimbrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Nimbrel accelerator proxy service")
set(CPACK_PACKAGE_DESCRIPTION "${NIMBREL_PRODUCT_NAME} signs in to the service, downloads the subscription's
node list, measures every node and, on one click, starts the proxy core
sing-box through the fastest one. It points the desktop's system proxy at
the core, or runs the core with administrator rights in TUN mode, proves
the tunnel works and shows live speed, latency and traffic. One window,
one tray icon.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Nimbrel Developers <dev@nimbrelvpn.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Reached at run time without linking: a font with the interface's Chinese glyphs, the GSettings
# proxy schema, the system's certificate store (libcurl), and pkexec for the elevated TUN core.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "fonts-noto-cjk | fonts-wqy-microhei, gsettings-desktop-schemas, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
