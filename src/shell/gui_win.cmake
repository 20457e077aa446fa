# The desktop program on Windows: Win32 window and Shell_NotifyIconW tray; the page in WebView2,
# compiled only when the WebView2 SDK is given (its NuGet package folder).
set(WEBVIEW2_SDK_DIR "" CACHE PATH "WebView2 SDK folder (build/native/include, build/native/x64)")

# The window, the tray and the start-up steps, for nimbrel.exe and the Windows-layer tests; the
# page (Page) comes from whoever links it.
add_library(nimbrel_shell_win STATIC window_win.cpp tray_win.cpp shell_start_win.cpp)
target_link_libraries(nimbrel_shell_win PUBLIC nimbrel_platform dwmapi)
target_compile_options(nimbrel_shell_win PRIVATE ${NIMBREL_WARNINGS})

add_executable(nimbrel WIN32 gui_main_win.cpp)
target_link_libraries(nimbrel PRIVATE nimbrel_shell_win nimbrel_desktop_start shlwapi)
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
  # The web assets (the list in cmake/web_assets.cmake) as RCDATA resources, served to the page
  # from memory.
  set(_web_rc ${CMAKE_BINARY_DIR}/generated/nimbrel_web.rc)
  nimbrel_stamp_main_js()
  nimbrel_write_web_asset_rc(${_web_rc})
  set_source_files_properties(${_web_rc} PROPERTIES OBJECT_DEPENDS "${NIMBREL_WEB_ASSET_FILES}")
  target_sources(nimbrel PRIVATE page_webview2_win.cpp ${_web_rc} ${NIMBREL_STAMPED_MAIN_JS})
  target_link_libraries(nimbrel PRIVATE nimbrel_page)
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
    shell_start_win_test.cpp desktop_shell_test.cpp page_none_win.cpp)
  target_link_libraries(nimbrel_windows_tests PRIVATE nimbrel_shell_win nimbrel_desktop_start)
  target_compile_definitions(nimbrel_windows_tests PRIVATE
    NIMBREL_PAGE_BUILT=$<IF:$<BOOL:${WEBVIEW2_SDK_DIR}>,true,false>)
  nimbrel_add_windows_resources(nimbrel_windows_tests)
  add_dependencies(nimbrel_windows_tests nimbrel)
endif()

if(NIMBREL_BUILD_TESTS AND WEBVIEW2_SDK_DIR)
  # The page against a fake runtime: a test-only WebView2Loader.dll, built from the SDK's header,
  # beside a test program that links the page as nimbrel.exe does.
  set(_page_tests_dir ${CMAKE_BINARY_DIR}/page-tests)
  add_library(nimbrel_fake_webview2 SHARED
    ${PROJECT_SOURCE_DIR}/tests/support/win/fake_webview2_loader.cpp)
  set_target_properties(nimbrel_fake_webview2 PROPERTIES OUTPUT_NAME WebView2Loader PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${_page_tests_dir})
  target_include_directories(nimbrel_fake_webview2 PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_include_directories(nimbrel_fake_webview2 SYSTEM PRIVATE ${WEBVIEW2_SDK_DIR}/build/native/include)
  nimbrel_webview2_compat_headers(nimbrel_fake_webview2)
  target_compile_definitions(nimbrel_fake_webview2 PRIVATE
    FAKE_WEBVIEW2_BUILDING UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)
  target_compile_options(nimbrel_fake_webview2 PRIVATE ${NIMBREL_WARNINGS})
  # Self-contained like the executables: no runtime DLLs to find under wine.
  target_link_options(nimbrel_fake_webview2 PRIVATE -static)
  target_link_libraries(nimbrel_fake_webview2 PRIVATE ole32 user32)

  add_executable(nimbrel_page_tests page_webview2_win.cpp page_webview2_win_test.cpp ${_web_rc}
    ${NIMBREL_STAMPED_MAIN_JS})
  set_target_properties(nimbrel_page_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_page_tests_dir})
  target_include_directories(nimbrel_page_tests SYSTEM PRIVATE ${WEBVIEW2_SDK_DIR}/build/native/include)
  nimbrel_webview2_compat_headers(nimbrel_page_tests)
  target_link_libraries(nimbrel_page_tests PRIVATE nimbrel_shell_win nimbrel_page
    nimbrel_fake_webview2 shlwapi GTest::gtest_main GTest::gmock)
  target_compile_options(nimbrel_page_tests PRIVATE ${NIMBREL_WARNINGS})
  target_include_directories(nimbrel_page_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # The assets it must serve, as wine sees the build machine's files.
  set(_host_root "")
  if(CMAKE_CROSSCOMPILING AND CMAKE_HOST_LINUX)
    set(_host_root "Z:")
  endif()
  target_compile_definitions(nimbrel_page_tests PRIVATE
    NIMBREL_TEST_WEB_DIR="${_host_root}${PROJECT_SOURCE_DIR}/web"
    NIMBREL_TEST_STAMPED_MAIN_JS="${_host_root}${NIMBREL_STAMPED_MAIN_JS}")
  nimbrel_add_windows_resources(nimbrel_page_tests)
  # One test runs nimbrel.exe itself beside the fake runtime.
  add_dependencies(nimbrel_page_tests nimbrel)
  gtest_discover_tests(nimbrel_page_tests DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 180 LABELS windows)

  # The bridge script the page installs, run by node against the exchanges the page answered.
  find_program(NIMBREL_NODE NAMES node nodejs)
  if(NIMBREL_NODE)
    add_test(NAME page_bridge_exchange
      COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:nimbrel_page_tests>
        --gtest_filter=PageTest.RequestsFromItsOwnPageReachTheCommandTableAndAreAnsweredInOrder
      WORKING_DIRECTORY ${_page_tests_dir})
    set_tests_properties(page_bridge_exchange PROPERTIES LABELS windows TIMEOUT 180
      ENVIRONMENT NIMBREL_BRIDGE_EXCHANGE_FILE=bridge-exchange.json
      FIXTURES_SETUP page_bridge_exchange)
    add_test(NAME page_bridge_script
      COMMAND ${NIMBREL_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/win/bridge_script_check.mjs
        ${_page_tests_dir}/bridge-exchange.json)
    set_tests_properties(page_bridge_script PROPERTIES LABELS windows
      FIXTURES_REQUIRED page_bridge_exchange)
  else()
    message(STATUS "nimbrel: node not found; the page's bridge script check is left out")
  endif()
endif()
