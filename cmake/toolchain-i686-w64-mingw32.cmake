# Cross build for 32-bit Windows with mingw-w64 (i686): cmake -DCMAKE_TOOLCHAIN_FILE=<this> ...
# It builds everything the Windows build has: the module, the tools, the 32-bit WIC codec, the
# installer (given the 64-bit codec, QUORVANE_WIC64_DLL) and the Windows test programs.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUORVANE_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64.cmake)
