# Windows lane libraries: static MinGW builds made by scripts/setup from Debian's source packages
# (yaml-cpp, SQLite, libsodium, brotli, utf8proc, GoogleTest) and the header-only libraries copied
# from Debian's -dev packages (nlohmann-json, toml++), all under VELMORA_WIN_DEPS.
set(_deps "${VELMORA_WIN_DEPS}")
if(NOT EXISTS "${_deps}/.complete")
  message(FATAL_ERROR "The Windows lane libraries are not at ${_deps}: run scripts/setup first.")
endif()

# velmora_win_import(<target> <library file> [compile definitions...])
function(velmora_win_import target file)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${_deps}/lib/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include"
    INTERFACE_COMPILE_DEFINITIONS "${ARGN}")
endfunction()

velmora_win_import(yaml-cpp libyaml-cpp.a)
velmora_win_import(SQLite::SQLite3 libsqlite3.a)
velmora_win_import(velmora::sodium libsodium.a SODIUM_STATIC=1)
velmora_win_import(velmora::brotlicommon libbrotlicommon-static.a)
velmora_win_import(velmora::brotlidec libbrotlidec-static.a)
velmora_win_import(velmora::brotlienc libbrotlienc-static.a)
set_target_properties(velmora::brotlidec velmora::brotlienc PROPERTIES
  INTERFACE_LINK_LIBRARIES velmora::brotlicommon)
velmora_win_import(velmora::utf8proc libutf8proc.a UTF8PROC_STATIC)

add_library(velmora::header_only_libs INTERFACE IMPORTED)
set_target_properties(velmora::header_only_libs PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include")

# Windows system libraries the core calls on.
set(VELMORA_WIN32_SYSTEM_LIBS
  shell32 ole32 oleaut32 uuid advapi32 winhttp bcrypt crypt32 dbghelp userenv version psapi
  shlwapi ws2_32 ntdll)

target_link_libraries(velmora_deps INTERFACE
  velmora::header_only_libs yaml-cpp SQLite::SQLite3 velmora::sodium
  velmora::brotlidec velmora::brotlienc velmora::utf8proc
  ${VELMORA_WIN32_SYSTEM_LIBS})

if(VELMORA_BUILD_TESTS)
  velmora_win_import(GTest::gtest libgtest.a)
  velmora_win_import(GTest::gmock libgmock.a)
  velmora_win_import(GTest::gtest_main libgtest_main.a)
  velmora_win_import(GTest::gmock_main libgmock_main.a)
  set_target_properties(GTest::gmock GTest::gtest_main PROPERTIES INTERFACE_LINK_LIBRARIES GTest::gtest)
  set_target_properties(GTest::gmock_main PROPERTIES INTERFACE_LINK_LIBRARIES GTest::gmock)
endif()
