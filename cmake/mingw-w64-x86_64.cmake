# Cross-builds for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads variant).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QLR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QLR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QLR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QLR_MINGW_PREFIX}-windres)

# Headers and libraries come from the cross sysroot only, never from the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${QLR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
