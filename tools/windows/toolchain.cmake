# Cross-compiling for 64-bit Windows with Debian's MinGW-w64, posix thread
# model (the one build-deps.sh built the libraries with).
# PFXPACK_WINDOWS_DEPS names the folder build-deps.sh printed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)
set(CMAKE_AR /usr/bin/${triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${triplet}-gcc-ranlib-posix CACHE FILEPATH "")

# One executable that needs no DLL beside it: the C and C++ runtimes (and
# winpthread, which the posix thread model brings) are linked in. These
# belong here and not on the command line: a CMAKE_EXE_LINKER_FLAGS given
# there replaces this *_INIT value, and the program would then import
# libstdc++-6.dll.
# --no-insert-timestamp: the PE header's time stamp stays zero, so that the
# same sources link to the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
# Release builds: -O2 as the native builds use (GCC 12's -O3 warns about
# std::string code falsely, -Wrestrict, GCC bug 105329), stripped of their
# symbol table.
set(CMAKE_C_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PFXPACK_WINDOWS_DEPS)
if(NOT PFXPACK_WINDOWS_DEPS AND DEFINED ENV{PFXPACK_WINDOWS_DEPS})
  set(PFXPACK_WINDOWS_DEPS $ENV{PFXPACK_WINDOWS_DEPS})
endif()
# libs/ holds what Qt links from outside: zlib, libpng, PCRE2,
# double-conversion and HarfBuzz.
set(CMAKE_FIND_ROOT_PATH /usr/${triplet} ${PFXPACK_WINDOWS_DEPS}/openssl ${PFXPACK_WINDOWS_DEPS}/qt
  ${PFXPACK_WINDOWS_DEPS}/libs)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(OPENSSL_ROOT_DIR ${PFXPACK_WINDOWS_DEPS}/openssl)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(Qt5_DIR ${PFXPACK_WINDOWS_DEPS}/qt/lib/cmake/Qt5)
