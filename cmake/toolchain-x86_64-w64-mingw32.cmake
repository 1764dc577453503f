# Cross build for 64-bit Windows with mingw-w64 (x86_64): cmake -DCMAKE_TOOLCHAIN_FILE=<this> ...
# Of this build only the 64-bit WIC codec and its test program are used (targets wic_codec and
# wic_tests); the module is a 32-bit DLL by design.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUORVANE_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64.cmake)
