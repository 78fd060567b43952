# The embedded asset table: the page build (ui/dist, made by Vite) compressed into a generated
# C++ source, compiled into the library velmora_assets (linked by the programs that serve the page).
#
# VELMORA_UI_DIST names another page build to embed (tests use a small hand-made one); by default
# the page in ui/ is built with npm when its sources change.
set(VELMORA_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(VELMORA_UI_DIST "${VELMORA_UI_DIR}/dist" CACHE PATH "The page build to embed")

# Debian's python3 carries the brotli module; a python3 earlier on PATH may not.
find_program(VELMORA_ASSET_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT VELMORA_ASSET_PYTHON)
  find_program(VELMORA_ASSET_PYTHON NAMES python3 REQUIRED NO_CMAKE_FIND_ROOT_PATH)
endif()
execute_process(COMMAND ${VELMORA_ASSET_PYTHON} -c "import brotli" RESULT_VARIABLE _brotli_rc OUTPUT_QUIET ERROR_QUIET)
if(NOT _brotli_rc EQUAL 0)
  message(FATAL_ERROR "${VELMORA_ASSET_PYTHON} has no brotli module: install the Debian package python3-brotli")
endif()


if(VELMORA_UI_DIST STREQUAL "${VELMORA_UI_DIR}/dist")
  find_program(VELMORA_NPM npm NO_CMAKE_FIND_ROOT_PATH)
  if(NOT VELMORA_NPM)
    message(FATAL_ERROR "npm is needed to build the page in ui/ (Debian packages nodejs and npm)")
  endif()
  file(GLOB_RECURSE _ui_sources CONFIGURE_DEPENDS
    ${VELMORA_UI_DIR}/src/* ${VELMORA_UI_DIR}/public/*)
  set(_ui_stamp ${CMAKE_CURRENT_BINARY_DIR}/generated/ui-build.stamp)
  add_custom_command(
    OUTPUT ${_ui_stamp}
    COMMAND ${CMAKE_COMMAND} -DNPM=${VELMORA_NPM} -DUI_DIR=${VELMORA_UI_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/BuildPage.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${_ui_stamp}
    DEPENDS ${_ui_sources} ${VELMORA_UI_DIR}/index.html ${VELMORA_UI_DIR}/package.json
            ${VELMORA_UI_DIR}/package-lock.json ${VELMORA_UI_DIR}/vite.config.js
    COMMENT "Building the page (npm run build in ui/)"
    VERBATIM)
  set(_dist_depends ${_ui_stamp})
else()
  file(GLOB_RECURSE _dist_depends CONFIGURE_DEPENDS ${VELMORA_UI_DIST}/*)
endif()

# velmora_embed_assets(<target> <dist dir> <extra dependencies...>): a library with the asset
# table generated from the page build in <dist dir>.
function(velmora_embed_assets target dist)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated/${target}.cpp)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${VELMORA_ASSET_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/gen-assets --dist ${dist} --out ${generated}
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/gen-assets ${ARGN}
    COMMENT "Embedding the page build ${dist}"
    VERBATIM)
  add_library(${target} STATIC ${generated})
  target_link_libraries(${target} PUBLIC velmora_core)
endfunction()

velmora_embed_assets(velmora_assets ${VELMORA_UI_DIST} ${_dist_depends})
