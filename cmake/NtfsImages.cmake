# The NTFS test images are committed compressed (tests/fixtures/ntfs/*.img.gz); they are
# decompressed into the build tree for velmora_tests_ntfs, whose VELMORA_NTFS_IMAGES names that
# folder (a Z: path in the Windows lane).
file(GLOB _velmora_ntfs_gz CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/ntfs/*.img.gz)
set(_velmora_ntfs_dir ${CMAKE_BINARY_DIR}/ntfs-images)
set(_velmora_ntfs_imgs)
foreach(gz ${_velmora_ntfs_gz})
  get_filename_component(name ${gz} NAME)
  string(REGEX REPLACE "\\.gz$" "" name ${name})
  add_custom_command(
    OUTPUT ${_velmora_ntfs_dir}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_velmora_ntfs_dir}
    # Written sparse: the images are mostly zeros.
    COMMAND sh -c "gzip -dc '${gz}' | cp --sparse=always /dev/stdin '${_velmora_ntfs_dir}/${name}.tmp' && chmod 644 '${_velmora_ntfs_dir}/${name}.tmp' && mv '${_velmora_ntfs_dir}/${name}.tmp' '${_velmora_ntfs_dir}/${name}'"
    DEPENDS ${gz}
    VERBATIM)
  list(APPEND _velmora_ntfs_imgs ${_velmora_ntfs_dir}/${name})
endforeach()
add_custom_target(velmora_ntfs_images ALL DEPENDS ${_velmora_ntfs_imgs})
add_dependencies(velmora_tests_ntfs velmora_ntfs_images)
set(_velmora_ntfs_define ${_velmora_ntfs_dir})
if(CMAKE_CROSSCOMPILING)
  string(REPLACE "/" "\\\\" _velmora_ntfs_define "Z:${_velmora_ntfs_define}")
endif()
target_compile_definitions(velmora_tests_ntfs PRIVATE VELMORA_NTFS_IMAGES="${_velmora_ntfs_define}")

# Windows lane: the raw-volume tests, with drive D: of a Wine prefix of their own backed by each image.
if(CMAKE_CROSSCOMPILING)
  add_test(NAME velmora_tests_ntfs_raw_volume
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/ntfs/wine-raw-volume.sh $<TARGET_FILE:velmora_tests_ntfs> ${_velmora_ntfs_dir})
  set_tests_properties(velmora_tests_ntfs_raw_volume PROPERTIES TIMEOUT 600)
endif()

# Linux lane: the sanitised libFuzzer runs of the volume parsers and of the whole read of a
# volume, bounded in time (each skips itself when clang's libFuzzer is missing).
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME velmora_fuzz_volume_parsers
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fuzz/run-mft-fuzz.sh ${CMAKE_BINARY_DIR}/fuzz/records 30 records)
  add_test(NAME velmora_fuzz_volume_read
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fuzz/run-mft-fuzz.sh ${CMAKE_BINARY_DIR}/fuzz/volume 30 volume)
  set_tests_properties(velmora_fuzz_volume_parsers velmora_fuzz_volume_read PROPERTIES TIMEOUT 600)
endif()

# Linux lane: the index build benchmark (run by hand, not a test).
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(velmora_bench_ntfs_index ${CMAKE_SOURCE_DIR}/bench/ntfs_index_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/ntfs/ntfs_test_support.cpp)
  target_include_directories(velmora_bench_ntfs_index PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(velmora_bench_ntfs_index PRIVATE VELMORA_TEST_FIXTURES="${VELMORA_TEST_FIXTURES}")
  target_link_libraries(velmora_bench_ntfs_index PRIVATE velmora_core GTest::gtest)
endif()
