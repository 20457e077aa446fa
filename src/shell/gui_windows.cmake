# The desktop program on Windows: Win32 window and Shell_NotifyIconW tray; the page in WebView2,
# compiled only when the WebView2 SDK is given (its NuGet package folder).
set(WEBVIEW2_SDK_DIR "" CACHE PATH "WebView2 SDK folder (build/native/include, build/native/x64)")

# The window, the tray and the start-up steps, for nimbrel.exe and the Windows-layer tests; the
# page (resize_page, attach_page) comes from whoever links it.
add_library(nimbrel_shell_win STATIC window_win.cpp tray_win.cpp shell_start_win.cpp)
target_link_libraries(nimbrel_shell_win PUBLIC nimbrel_platform dwmapi)
target_compile_options(nimbrel_shell_win PRIVATE ${NIMBREL_WARNINGS})

add_executable(nimbrel WIN32 gui_main_win.cpp)
target_link_libraries(nimbrel PRIVATE nimbrel_shell_win shlwapi)
target_link_options(nimbrel PRIVATE -municode)
target_compile_options(nimbrel PRIVATE ${NIMBREL_WARNINGS})
set_target_properties(nimbrel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
nimbrel_add_windows_resources(nimbrel)

# WebView2.h includes "EventToken.h"; mingw-w64 ships it as eventtoken.h, which a case-sensitive
# file system does not find: a forwarding header in the build tree stands in.
function(nimbrel_webview2_compat_headers target)
  if(CMAKE_CROSSCOMPILING AND CMAKE_HOST_LINUX)
    set(_dir ${CMAKE_BINARY_DIR}/generated/webview2-compat)
    file(CONFIGURE OUTPUT ${_dir}/EventToken.h CONTENT "#pragma once\n#include <eventtoken.h>\n")
    target_include_directories(${target} SYSTEM PRIVATE ${_dir})
  endif()
endfunction()

if(WEBVIEW2_SDK_DIR)
  # The web assets as resources 101 to 104, served to the page from memory.
  set(_web_rc ${CMAKE_BINARY_DIR}/generated/nimbrel_web.rc)
  set(_web_rc_text "")
  include(${PROJECT_SOURCE_DIR}/cmake/web_assets.cmake)
  nimbrel_stamp_main_js()
  set(_id 101)
  foreach(_asset ${PROJECT_SOURCE_DIR}/web/index.html ${NIMBREL_STAMPED_MAIN_JS}
                 ${PROJECT_SOURCE_DIR}/web/styles.css ${PROJECT_SOURCE_DIR}/web/icon.png)
    string(APPEND _web_rc_text "${_id} RCDATA \"${_asset}\"\n")
    math(EXPR _id "${_id} + 1")
  endforeach()
  file(WRITE ${_web_rc} "${_web_rc_text}")
  set_source_files_properties(${_web_rc} PROPERTIES OBJECT_DEPENDS ${NIMBREL_STAMPED_MAIN_JS})
  target_sources(nimbrel PRIVATE page_webview2_win.cpp ${_web_rc} ${NIMBREL_STAMPED_MAIN_JS})
  target_include_directories(nimbrel SYSTEM PRIVATE ${WEBVIEW2_SDK_DIR}/build/native/include)
  nimbrel_webview2_compat_headers(nimbrel)
  # mingw links against the loader DLL directly; it ships beside nimbrel.exe.
  target_link_libraries(nimbrel PRIVATE ${WEBVIEW2_SDK_DIR}/build/native/x64/WebView2Loader.dll)
  add_custom_command(TARGET nimbrel POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
      ${WEBVIEW2_SDK_DIR}/build/native/x64/WebView2Loader.dll $<TARGET_FILE_DIR:nimbrel>)
else()
  message(STATUS "nimbrel: WEBVIEW2_SDK_DIR not set; nimbrel.exe is built without its page")
  target_sources(nimbrel PRIVATE page_none_win.cpp)
endif()

if(NIMBREL_BUILD_TESTS)
  # The tests link the page-less build of the page; the window icon comes from the same resources
  # as nimbrel.exe's, and the start-up test runs nimbrel.exe itself.
  target_sources(nimbrel_windows_tests PRIVATE window_win_test.cpp tray_win_test.cpp
    shell_start_win_test.cpp page_none_win.cpp)
  target_link_libraries(nimbrel_windows_tests PRIVATE nimbrel_shell_win)
  nimbrel_add_windows_resources(nimbrel_windows_tests)
  add_dependencies(nimbrel_windows_tests nimbrel)
endif()
