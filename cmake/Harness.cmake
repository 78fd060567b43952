# velmora-harness: the command table over JSON lines, for integration tests (not shipped).
add_executable(velmora-harness src/harness/main.cpp src/harness/test_commands.cpp src/harness/scan_probe.cpp
  src/harness/system_tool_commands.cpp)
target_link_libraries(velmora-harness PRIVATE velmora_core)
target_compile_options(velmora-harness PRIVATE -Wall -Wextra)

if(VELMORA_BUILD_TESTS)
  add_executable(velmora-startup-probe ${CMAKE_SOURCE_DIR}/tests/support/startup_probe/main.cpp)
  target_link_libraries(velmora-startup-probe PRIVATE velmora_core)
  # The same kind of program as velmora (windowed on Windows), so start-up tests read its
  # redirected output as they would the program's.
  set_target_properties(velmora-startup-probe PROPERTIES WIN32_EXECUTABLE TRUE)
  add_dependencies(velmora_test_support velmora-startup-probe)

  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # Integration tests drive the harness as the page would; in the Windows lane through the
  # cross-compiling emulator (Wine).
  file(GLOB VELMORA_HARNESS_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/harness/*_test.py)
  foreach(script ${VELMORA_HARNESS_TESTS})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME harness.${name}
      COMMAND ${Python3_EXECUTABLE} ${script} --harness $<TARGET_FILE:velmora-harness>
              --emulator "${CMAKE_CROSSCOMPILING_EMULATOR}" --program $<TARGET_FILE:velmora>
              --canned-tool $<TARGET_FILE:velmora_canned_tool>)
    set_tests_properties(harness.${name} PROPERTIES TIMEOUT 1200)
  endforeach()

  # The asset table is checked against the page build it was made from.
  if(TARGET velmora_tests_assets)
    target_link_libraries(velmora_tests_assets PRIVATE velmora_assets)
    target_compile_definitions(velmora_tests_assets PRIVATE VELMORA_UI_DIST="${VELMORA_UI_DIST}")
  endif()

  # The executor under ThreadSanitizer (native Linux builds only).
  if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
    add_executable(velmora_tests_executor_tsan
      ${CMAKE_SOURCE_DIR}/tests/runtime/executor_test.cpp
      ${CMAKE_SOURCE_DIR}/src/utils/executor.cpp
      ${CMAKE_SOURCE_DIR}/src/utils/fatal.cpp)
    target_include_directories(velmora_tests_executor_tsan PRIVATE ${CMAKE_SOURCE_DIR}/src)
    target_compile_options(velmora_tests_executor_tsan PRIVATE -fsanitize=thread -g -O1)
    target_link_options(velmora_tests_executor_tsan PRIVATE -fsanitize=thread)
    target_link_libraries(velmora_tests_executor_tsan PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
    add_test(NAME executor_tsan COMMAND velmora_tests_executor_tsan)
    set_tests_properties(executor_tsan PROPERTIES TIMEOUT 300 ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1")
  endif()
endif()
