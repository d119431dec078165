# Cross compilation for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64):
# the compilers and search rules that the Windows libraries were built with.
include(${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps/toolchain.cmake)
# Programs carry the C++ runtime inside; the build with Qt, whose libraries
# load it as a DLL, clears this (scripts/build-windows).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
