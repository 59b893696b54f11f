# What the two MinGW-w64 cross builds share, for the toolchain file that sets `triple`
# (x86_64-w64-mingw32 or i686-w64-mingw32) and `wine_loader` (Wine's loader for that width):
# Debian's MinGW-w64 compilers with posix threads, linked statically so that the executables
# need no MinGW DLL. Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(DRAVOLIN_OBJDUMP ${triple}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Without this CMake links libstdc++ and libgcc dynamically again.
set(CMAKE_LINK_SEARCH_END_STATIC ON)

# Wine's own loader for the exe's width (Debian's `wine` command picks the 32-bit one whenever
# wine32 is installed); `wine` where the loaders are elsewhere.
find_program(DRAVOLIN_WINE NAMES ${wine_loader} PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(DRAVOLIN_WINE NAMES ${wine_loader} wine)
# A 32-bit build's prefix is a 32-bit Windows, as the machines its exe is for.
set(DRAVOLIN_WINEARCH ${wine_arch})

# Test discovery and CTest run the executables through Wine, quietly, in a prefix of this build
# folder (created on first use), without offering to install Mono or Gecko.
if(DRAVOLIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEARCH=${wine_arch}
      WINEDLLOVERRIDES=mscoree,mshtml= ${DRAVOLIN_WINE})
endif()
