# What a Windows build (cross-built with cmake/mingw-w64.cmake) adds: one static program
# that needs no DLL beyond Windows' own, Windows Sockets, and object files big enough for
# Beast's symbol count.
if(NOT WIN32)
  return()
endif()

# Asio includes the Windows headers; they must come without their rarely used parts and
# without the min and max macros, and target Windows 10.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wa,-mbig-obj>)
# Beast's coroutines overflow the assembler's symbol limits without optimisation.
string(REPLACE "-O0" "" CMAKE_CXX_FLAGS_DEBUG "${CMAKE_CXX_FLAGS_DEBUG}")
string(APPEND CMAKE_CXX_FLAGS_DEBUG " -Og")

# The C and C++ runtimes and the thread library linked in; the shipped program stripped, and
# with no link time in its header, so that two builds of the same commit with the same settings
# are the same bytes (the sources' names in the code are already relative: cmake/Ccache.cmake).
add_link_options(-static $<$<CONFIG:Release,MinSizeRel>:-s> $<$<CONFIG:Release,MinSizeRel>:-Wl,--no-insert-timestamp>)
link_libraries(ws2_32 mswsock)

# The program's version resource and manifest, with the toolchain's resource compiler.
enable_language(RC)

# Listing a test program's cases means running it under Wine: do that when the tests run,
# not at every build.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
