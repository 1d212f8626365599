# Cross-builds Wendlow for 64-bit Windows with Debian's MinGW-w64 compilers.
# The posix thread model is needed: the win32 one lacks std::mutex and
# std::thread, which JUCE uses.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)

set(CMAKE_C_COMPILER   ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER  ${mingw_triplet}-windres)
set(CMAKE_AR           ${mingw_triplet}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       ${mingw_triplet}-ranlib CACHE FILEPATH "")

# Libraries and headers come from the MinGW sysroot and from the folder where
# the build script installs the libraries it cross-builds itself; programs
# (juceaide, ninja) come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet} ${WENDLOW_WINDOWS_DEPS_PREFIX})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WENDLOW_WINDOWS_DEPS_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Everything links statically: libgcc, libstdc++ and winpthread end up inside
# the files, so they need no MinGW DLLs next to them, and zlib is linked once.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# JUCE's CMake package belongs to the build machine (its juceaide runs here):
# Debian keeps it in the machine's multiarch library folder, which a cross
# build does not search by itself.
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH
    OUTPUT_VARIABLE wendlow_build_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(wendlow_build_multiarch)
    list(APPEND CMAKE_PREFIX_PATH "/usr/lib/${wendlow_build_multiarch}/cmake")
endif()
