# Cross build of norb.dll for 32-bit x86 Windows with MinGW-w64 (Debian
# package g++-mingw-w64-i686-posix), tests run under Wine:
#
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
#
# The POSIX thread model compilers are used because GoogleTest needs
# std::mutex, which the win32 thread model variant does not provide.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(NORB_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${NORB_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NORB_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NORB_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${NORB_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${NORB_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${NORB_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${NORB_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# SSE2 scalar floating point from the first line of code on (never the x87
# unit, whose extended precision changes roundings), and the compiler
# runtime (libgcc, libstdc++, libwinpthread) linked in statically, so that
# norb.dll and the test programs import nothing but system DLLs.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine (ctest, gtest discovery, custom commands).
find_program(NORB_WINE wine)
if(NORB_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NORB_WINE})
endif()
