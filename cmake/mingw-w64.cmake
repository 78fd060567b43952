# Windows lane: cross build with MinGW-w64 (posix threads), static runtime, tests run under Wine.
#
# The libraries come from scripts/setup's cache:
#   VELMORA_WIN_DEPS (CMake or environment variable), else
#   ${VELMORA_CACHE_DIR:-/var/cache/velmora}/win-deps/current
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELMORA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VELMORA_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELMORA_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)

# No MinGW DLLs to ship or to find under Wine: libgcc, libstdc++ and winpthread go in statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

if(NOT VELMORA_WIN_DEPS)
  if(DEFINED ENV{VELMORA_WIN_DEPS})
    set(VELMORA_WIN_DEPS "$ENV{VELMORA_WIN_DEPS}")
  elseif(DEFINED ENV{VELMORA_CACHE_DIR})
    set(VELMORA_WIN_DEPS "$ENV{VELMORA_CACHE_DIR}/win-deps/current")
  else()
    set(VELMORA_WIN_DEPS "/var/cache/velmora/win-deps/current")
  endif()
endif()
set(VELMORA_WIN_DEPS "${VELMORA_WIN_DEPS}" CACHE PATH "Windows lane libraries built by scripts/setup")

# Search only the MinGW sysroot and the libraries' cache, never the host's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${VELMORA_MINGW_TRIPLE} ${VELMORA_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs (and anything else CMake runs that was built here) run under Wine.
get_filename_component(_velmora_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_velmora_source_dir}/scripts/wine-run")
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_WIN_DEPS)
