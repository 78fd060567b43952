# One GoogleTest program per folder under tests/ (tests/<area>/*.cpp -> velmora_tests_<area>).
# Linux: each test case is its own ctest entry. Windows lane: each program is one ctest entry,
# run under Wine through CMAKE_CROSSCOMPILING_EMULATOR (one Wine start per program).
include(GoogleTest)

set(VELMORA_TEST_FIXTURES "${CMAKE_SOURCE_DIR}/tests/fixtures")
if(CMAKE_CROSSCOMPILING)
  # Under Wine the host's root is drive Z:, so the Windows programs get a Windows path.
  string(REPLACE "/" "\\\\" VELMORA_TEST_FIXTURES "Z:${VELMORA_TEST_FIXTURES}")
endif()

# Shared helpers for tests (fixture machines, temporary folders), in tests/support.
# Files ending in _posix.cpp / _posix_test.cpp (or _win32…) belong to that lane only.
file(GLOB VELMORA_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
if(WIN32)
  set(VELMORA_OTHER_LANE posix)
else()
  set(VELMORA_OTHER_LANE win32)
endif()
list(FILTER VELMORA_TEST_SUPPORT_SOURCES EXCLUDE REGEX "_${VELMORA_OTHER_LANE}\\.cpp$")
add_library(velmora_test_support STATIC ${VELMORA_TEST_SUPPORT_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/empty.cpp)
target_include_directories(velmora_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(velmora_test_support PUBLIC velmora_core GTest::gtest)
# Start-up tests run the program's entry with a window host that returns at once (no display).
target_compile_definitions(velmora_test_support PRIVATE VELMORA_EXE_PATH="$<TARGET_FILE:velmora-startup-probe>")

# A stand-in for Windows' console tools (tools/canned_tool.cpp). Linked statically, so that a copy
# in Wine's system folder runs without the MinGW runtime DLLs beside it.
add_executable(velmora_canned_tool ${CMAKE_SOURCE_DIR}/tools/canned_tool.cpp)
if(WIN32)
  target_link_libraries(velmora_canned_tool PRIVATE shell32)
  target_link_options(velmora_canned_tool PRIVATE -static)
  # Under Wine the host's files are on drive Z:.
  set(VELMORA_CANNED_TOOL_PATH "Z:$<TARGET_FILE:velmora_canned_tool>")
else()
  set(VELMORA_CANNED_TOOL_PATH "$<TARGET_FILE:velmora_canned_tool>")
endif()
target_compile_definitions(velmora_test_support PRIVATE VELMORA_CANNED_TOOL="${VELMORA_CANNED_TOOL_PATH}"
  VELMORA_TEST_FIXTURES="${VELMORA_TEST_FIXTURES}")
add_dependencies(velmora_test_support velmora_canned_tool)

file(GLOB VELMORA_TEST_AREAS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*)
foreach(area_dir ${VELMORA_TEST_AREAS})
  if(NOT IS_DIRECTORY ${area_dir} OR area_dir MATCHES "/(support|fixtures)$")
    continue()
  endif()
  get_filename_component(area ${area_dir} NAME)
  file(GLOB area_sources CONFIGURE_DEPENDS ${area_dir}/*_test.cpp)
  list(FILTER area_sources EXCLUDE REGEX "_${VELMORA_OTHER_LANE}_test\\.cpp$")
  if(NOT area_sources)
    continue()
  endif()
  set(target velmora_tests_${area})
  file(GLOB area_helpers CONFIGURE_DEPENDS ${area_dir}/*_support.cpp)
  add_executable(${target} ${area_sources} ${area_helpers})
  target_link_libraries(${target} PRIVATE velmora_core velmora_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE VELMORA_TEST_FIXTURES="${VELMORA_TEST_FIXTURES}")
  add_dependencies(${target} velmora)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES TIMEOUT 1200)
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endif()
endforeach()

# The NTFS index tests read real NTFS images decompressed at build time.
if(TARGET velmora_tests_ntfs)
  include(${CMAKE_CURRENT_LIST_DIR}/NtfsImages.cmake)
endif()

# The scan progress channel, its aggregation and the cancel watch under ThreadSanitizer (native
# Linux builds only).
if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  add_executable(velmora_tests_scan_progress_tsan
    ${CMAKE_SOURCE_DIR}/tests/scan/progress_channel_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/scan/scan_progress_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/event_recorder.cpp
    ${CMAKE_SOURCE_DIR}/src/engine/scan/scan_progress.cpp
    ${CMAKE_SOURCE_DIR}/src/engine/scan/scan_model.cpp
    ${CMAKE_SOURCE_DIR}/src/utils/throttle.cpp
    ${CMAKE_SOURCE_DIR}/src/utils/mono_clock.cpp
    ${CMAKE_SOURCE_DIR}/src/utils/log.cpp)
  target_include_directories(velmora_tests_scan_progress_tsan PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(velmora_tests_scan_progress_tsan PRIVATE -fsanitize=thread -g -O1)
  target_link_options(velmora_tests_scan_progress_tsan PRIVATE -fsanitize=thread)
  target_link_libraries(velmora_tests_scan_progress_tsan PRIVATE
    GTest::gtest GTest::gtest_main Threads::Threads nlohmann_json::nlohmann_json)
  add_test(NAME scan_progress_tsan COMMAND velmora_tests_scan_progress_tsan)
  set_tests_properties(scan_progress_tsan PROPERTIES TIMEOUT 300 ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1")
endif()

# Windows lane: tests that run side by side share no Wine machine (system folder, registry, temp
# and profile folders, recycle bin, wineserver). Every test runs without VELMORA_WINE_SCRATCH, so
# scripts/wine-run makes a fresh Wine prefix for each test program and removes it afterwards; the
# harness tests make one per test file (tests/harness/harness_support.py). Applied once every
# test of the project is defined, so a new test is covered without a word.
function(velmora_wine_tests_apart)
  get_property(tests DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY TESTS)
  foreach(test ${tests})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION "VELMORA_WINE_SCRATCH=unset:")
  endforeach()
endfunction()
if(CMAKE_CROSSCOMPILING)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL velmora_wine_tests_apart)
endif()

# Linux lane: the checked tree removal against rm -rf (run by hand, not a test).
if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  add_executable(velmora_bench_remove_tree ${CMAKE_SOURCE_DIR}/bench/remove_tree_bench.cpp)
  target_link_libraries(velmora_bench_remove_tree PRIVATE velmora_core)
endif()

# Linux lane: the file scanners' benchmark against find and jdupes (run by hand, not a test).
if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  add_executable(velmora_bench_file_scanners ${CMAKE_SOURCE_DIR}/bench/file_scanners_bench.cpp)
  target_link_libraries(velmora_bench_file_scanners PRIVATE velmora_core velmora_test_support GTest::gtest)
endif()
