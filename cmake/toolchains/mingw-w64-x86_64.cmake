# Cross-builds the model for 64-bit Windows with Debian's mingw-w64 (package
# mingw-w64). The posix thread flavour of the compilers has the complete C++
# runtime; the runtime is linked statically into each binary, so nothing of it
# ships as a separate DLL. Tests run under wine64 (package wine64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAPLINE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAPLINE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAPLINE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TAPLINE_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAPLINE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs every Windows test executable through wine64.
find_program(TAPLINE_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(TAPLINE_WINE64 NAMES wine64)
if(TAPLINE_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAPLINE_WINE64})
endif()

# Windows x64 guarantees only 16-byte stack alignment, while gcc assumes 32
# for spilled 256-bit AVX values: the assembler turns the aligned vector moves
# into unaligned ones, which is the same arithmetic.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
