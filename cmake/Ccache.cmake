# ccache in front of the compilers, when it is installed, with its cache in the user's cache
# folder (ccache's own default). Paths are hashed relative to the source tree, so that the build
# folders of one clone, and different clones, share what they compile alike; the precompiled
# headers are made cacheable as ccache's manual describes. Each source's hash would read the
# precompiled header whole (a few hundred megabytes) were the hashes of files not kept by
# inode between calls.
option(SC2V_CCACHE "Compile through ccache when it is installed" ON)
if(SC2V_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(SC2V_CCACHE_PROGRAM ccache)
  if(SC2V_CCACHE_PROGRAM)
    set(_launcher "${CMAKE_COMMAND}" -E env
        "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=1 CCACHE_INODECACHE=1
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        "${SC2V_CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
    set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  endif()
endif()

# Names of sources in the code (__FILE__, in the tests' reports) relative to the source tree,
# so that the same source compiles alike in every clone.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
# The Windows libraries' folder likewise (Boost's headers are reached through it), so that the
# program does not hold the builder's home folder, and builds alike wherever the libraries are.
if(SC2V_WINDOWS_DEPS)
  add_compile_options(-ffile-prefix-map=${SC2V_WINDOWS_DEPS}/=windows-deps/)
endif()
