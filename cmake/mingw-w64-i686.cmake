# Cross build for 32-bit Windows with Debian's MinGW-w64 (i686); tests under 32-bit Wine
# (wine32, of Debian's i386 architecture) in a 32-bit prefix.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(triple i686-w64-mingw32)
set(wine_loader wine)
set(wine_arch win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
