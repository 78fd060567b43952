# Third-party libraries, gathered into one interface target `velmora::deps`.
# Linux lane: Debian's -dev packages. Windows lane: the MinGW builds that scripts/setup makes
# from Debian's source packages, found under VELMORA_WIN_DEPS (see cmake/mingw-w64.cmake).
add_library(velmora_deps INTERFACE)
add_library(velmora::deps ALIAS velmora_deps)

find_package(Threads REQUIRED)
target_link_libraries(velmora_deps INTERFACE Threads::Threads)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/DependenciesWin32.cmake OPTIONAL)
else()
  find_package(PkgConfig REQUIRED)
  find_package(nlohmann_json REQUIRED)
  find_package(yaml-cpp REQUIRED)
  find_package(SQLite3 REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
  pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
  find_package(tomlplusplus REQUIRED)
  find_package(CURL REQUIRED)
  target_link_libraries(velmora_deps INTERFACE
    nlohmann_json::nlohmann_json yaml-cpp SQLite::SQLite3 PkgConfig::SODIUM PkgConfig::BROTLI
    PkgConfig::UTF8PROC tomlplusplus::tomlplusplus CURL::libcurl)
  if(VELMORA_BUILD_TESTS)
    find_package(GTest REQUIRED)
  endif()
endif()
