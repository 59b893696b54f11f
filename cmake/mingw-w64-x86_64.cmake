# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads), linked statically so
# that the executables need no MinGW DLL. Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Without this CMake links libstdc++ and libgcc dynamically again.
set(CMAKE_LINK_SEARCH_END_STATIC ON)

# Test discovery and CTest run the executables through Wine, quietly, in a prefix of this build
# folder (created on first use), without offering to install Mono or Gecko.
find_program(DRAVOLIN_WINE NAMES wine64 wine)
if(DRAVOLIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
      WINEDLLOVERRIDES=mscoree,mshtml= ${DRAVOLIN_WINE})
endif()
