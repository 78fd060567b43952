# The window host, linked only into the programs that open a window (velmora and the window
# test host). posix: GTK 3 + WebKitGTK 4.1; win32: the no-window path.
file(GLOB_RECURSE VELMORA_WINDOW_SOURCES CONFIGURE_DEPENDS src/platform/${VELMORA_PLATFORM}/window/*.cpp)
add_library(velmora_window STATIC ${VELMORA_WINDOW_SOURCES})
target_link_libraries(velmora_window PUBLIC velmora_core)
target_compile_options(velmora_window PRIVATE -Wall -Wextra)
if(WIN32)
  target_link_libraries(velmora_window PUBLIC user32)
else()
  pkg_check_modules(VELMORA_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  target_link_libraries(velmora_window PUBLIC PkgConfig::VELMORA_WEBKIT)
endif()

if(VELMORA_BUILD_TESTS AND NOT WIN32)
  # A window host with a small test page and test commands, for the real-window test.
  set(_page ${CMAKE_SOURCE_DIR}/tests/fixtures/window-page)
  file(GLOB_RECURSE _page_files CONFIGURE_DEPENDS ${_page}/*)
  velmora_embed_assets(velmora_window_test_assets ${_page} ${_page_files})
  add_executable(velmora-window-test-host ${CMAKE_SOURCE_DIR}/tests/window/window_test_host.cpp)
  target_link_libraries(velmora-window-test-host PRIVATE velmora_window velmora_window_test_assets)
  find_program(VELMORA_XVFB_RUN xvfb-run)
  if(VELMORA_XVFB_RUN)
    add_test(NAME window.real_window
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/window/real_window_test.py
              --host $<TARGET_FILE:velmora-window-test-host> --program $<TARGET_FILE:velmora>)
    set_tests_properties(window.real_window PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
  endif()
  # End to end: the program on a simulated machine, a scan started from its page. Skipped (77)
  # only when xvfb-run is missing.
  add_test(NAME window.scan_end_to_end
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/window/scan_end_to_end_test.py
            --program $<TARGET_FILE:velmora-e2e-host>)
  set_tests_properties(window.scan_end_to_end PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
  # The apps tab and the update dialog, end to end on a simulated machine.
  add_test(NAME window.apps_end_to_end
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/window/apps_end_to_end_test.py
            --program $<TARGET_FILE:velmora-e2e-host>)
  set_tests_properties(window.apps_end_to_end PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
  # The result view's information-only items, a finding sent before the scan answers, the way
  # home from a failed clean and closing the window during a clean, end to end.
  add_test(NAME window.result_end_to_end
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/window/result_end_to_end_test.py
            --program $<TARGET_FILE:velmora-e2e-host>)
  set_tests_properties(window.result_end_to_end PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
  # The program started with the variables that would open a channel into it. The planted
  # library stands in the folder a variable could name for the web view's code.
  add_library(velmora_planted_bundle MODULE ${CMAKE_SOURCE_DIR}/tests/window/planted_bundle.cpp)
  set_target_properties(velmora_planted_bundle PROPERTIES PREFIX "lib" OUTPUT_NAME webkit2gtkinjectedbundle
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/planted-bundle)
  add_test(NAME window.channel_variables
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/window/channel_variables_test.py
            --program $<TARGET_FILE:velmora> --bundle $<TARGET_FILE_DIR:velmora_planted_bundle>)
  set_tests_properties(window.channel_variables PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
  # The real program with a test probe in its page, for the end-to-end test.
  set(_e2e_page ${CMAKE_CURRENT_BINARY_DIR}/e2e-page)
  set(_e2e_stamp ${CMAKE_CURRENT_BINARY_DIR}/generated/e2e-page.stamp)
  add_custom_command(
    OUTPUT ${_e2e_stamp}
    COMMAND ${VELMORA_ASSET_PYTHON} ${CMAKE_SOURCE_DIR}/tests/window/make_e2e_page.py
            --dist ${VELMORA_UI_DIST} --probe ${CMAKE_SOURCE_DIR}/tests/window/e2e_probe.js --out ${_e2e_page}
    COMMAND ${CMAKE_COMMAND} -E touch ${_e2e_stamp}
    DEPENDS ${_dist_depends} ${CMAKE_SOURCE_DIR}/tests/window/make_e2e_page.py ${CMAKE_SOURCE_DIR}/tests/window/e2e_probe.js
    COMMENT "Making the end-to-end test page"
    VERBATIM)
  velmora_embed_assets(velmora_e2e_assets ${_e2e_page} ${_e2e_stamp})
  add_executable(velmora-e2e-host ${CMAKE_SOURCE_DIR}/tests/window/e2e_host.cpp)
  target_link_libraries(velmora-e2e-host PRIVATE velmora_window velmora_e2e_assets)
  # Chinese text drawn with real glyphs: the same label with and without the Chinese fonts.
  add_test(NAME window.glyphs
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/window/glyphs_test.py
            --program $<TARGET_FILE:velmora>)
  set_tests_properties(window.glyphs PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
endif()

# The program itself opens the window; on Windows it carries its resources.
target_link_libraries(velmora PRIVATE velmora_window)
if(WIN32)
  enable_language(RC)
  target_sources(velmora PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/win32/resources/velmora.rc)
  # The resource script names the icon relative to the source root.
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/platform/win32/resources/velmora.rc APPEND PROPERTY
    INCLUDE_DIRECTORIES ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src/platform/win32/resources)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/platform/win32/resources/velmora.rc APPEND PROPERTY
    OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/icons/icon.ico ${CMAKE_SOURCE_DIR}/src/platform/win32/resources/velmora.manifest)
endif()

if(VELMORA_BUILD_TESTS AND WIN32)
  find_program(VELMORA_OBJDUMP NAMES ${VELMORA_MINGW_TRIPLE}-objdump objdump NO_CMAKE_FIND_ROOT_PATH)
  if(VELMORA_OBJDUMP)
    add_test(NAME window.resources
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/window/resources_test.py
              --exe $<TARGET_FILE:velmora> --objdump ${VELMORA_OBJDUMP})
  endif()
endif()
