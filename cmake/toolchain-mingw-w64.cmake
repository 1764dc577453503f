# What both Windows cross builds share (mingw-w64); included by toolchain-i686-w64-mingw32.cmake and
# toolchain-x86_64-w64-mingw32.cmake after they set QUORVANE_MINGW_PREFIX and the processor.
# Every program and DLL links the C and C++ runtimes statically, so they import system DLLs only.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model gives the full C++ thread library; -static folds its runtime in as well.
find_program(CMAKE_C_COMPILER NAMES ${QUORVANE_MINGW_PREFIX}-gcc-posix ${QUORVANE_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QUORVANE_MINGW_PREFIX}-g++-posix ${QUORVANE_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QUORVANE_MINGW_PREFIX}-windres REQUIRED)
set(CMAKE_AR ${QUORVANE_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUORVANE_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${QUORVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Floating point in SSE registers: the x87 unit would keep binary32 quotients in extended precision
# and decode some files differently from every other build. (32-bit programs thus need an SSE2
# processor; every x86_64 processor has it.)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs of this build run under Wine on the build machine.
find_program(QUORVANE_WINE NAMES wine)
if(QUORVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVANE_WINE})
endif()
