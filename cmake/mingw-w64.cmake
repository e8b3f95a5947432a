# Cross-builds for 64-bit Windows with Debian's mingw-w64 (the -posix compilers, whose
# threads the standard library's std::thread and std::mutex need) and runs the built
# programs under Wine, so that ctest runs the Windows tests here.
#
# The libraries built for Windows (curl, protobuf, GoogleTest, and a folder holding only
# Boost's headers) live in a prefix outside the clone that scripts/windows-deps.sh fills:
# SC2V_WINDOWS_DEPS, or the per-user cache folder by default.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SC2V_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SC2V_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SC2V_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${SC2V_MINGW}-windres)

if(DEFINED ENV{SC2V_WINDOWS_DEPS})
  set(SC2V_WINDOWS_DEPS "$ENV{SC2V_WINDOWS_DEPS}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(SC2V_WINDOWS_DEPS "$ENV{XDG_CACHE_HOME}/sc2-versus/windows-deps")
else()
  set(SC2V_WINDOWS_DEPS "$ENV{HOME}/.cache/sc2-versus/windows-deps")
endif()

# Look for libraries and headers only among the Windows ones; programs (protoc) come from
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${SC2V_MINGW} "${SC2V_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(SC2V_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(SC2V_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${SC2V_WINE64}")
endif()
