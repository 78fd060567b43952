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
    COMMAND sh -c "gzip -dc '${gz}' > '${_velmora_ntfs_dir}/${name}.tmp' && mv '${_velmora_ntfs_dir}/${name}.tmp' '${_velmora_ntfs_dir}/${name}'"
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
