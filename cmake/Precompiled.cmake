# Precompiled headers: the standard library and the core of Asio, which nearly every source
# includes and which take longer to parse than most of our sources take to compile. Each build
# compiles them twice (once plain, once with GoogleTest for the targets that link it) and every
# target of the tree reuses one of the two, so call sc2v_precompile_all() once all targets exist.
#
# Not for Windows: the Windows stage builds the tests and the shipped program in two folders
# with the same options, and ccache can give the second the first's objects only when they do
# not depend on a precompiled header of their own folder (GCC's are not reproducible). Nor for
# clang (the fuzz build): CMake hands clang the header's path behind -Xclang, where ccache
# cannot make it relative, so a clone in another folder would compile everything again.
if(WIN32 OR CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(_pch_default OFF)
else()
  set(_pch_default ON)
endif()
option(SC2V_PRECOMPILED_HEADERS "Build with precompiled headers" ${_pch_default})

set(SC2V_PCH_HEADERS
  <algorithm> <array> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <exception> <expected>
  <filesystem> <functional> <memory> <mutex> <optional> <span> <string> <string_view>
  <system_error> <thread> <utility> <variant> <vector>
  <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp>
  <boost/asio/buffer.hpp> <boost/asio/co_spawn.hpp> <boost/asio/io_context.hpp>
  <boost/asio/ip/tcp.hpp> <boost/asio/ip/udp.hpp> <boost/asio/post.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>)

# The targets under `directory` and its subdirectories.
function(_sc2v_targets_below directory out)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    _sc2v_targets_below("${subdirectory}" below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(sc2v_precompile_all)
  if(NOT SC2V_PRECOMPILED_HEADERS)
    return()
  endif()
  # The donors: compiled with the same definitions and options as the targets that reuse them
  # (a precompiled header is refused where they differ in what they define).
  add_library(sc2v_pch STATIC "${PROJECT_SOURCE_DIR}/cmake/precompiled.cpp")
  target_link_libraries(sc2v_pch PRIVATE Boost::headers Threads::Threads sc2v_warnings)
  target_precompile_headers(sc2v_pch PRIVATE ${SC2V_PCH_HEADERS})
  if(TARGET GTest::gtest)
    add_library(sc2v_pch_tests STATIC "${PROJECT_SOURCE_DIR}/cmake/precompiled.cpp")
    target_link_libraries(sc2v_pch_tests PRIVATE Boost::headers Threads::Threads GTest::gtest sc2v_warnings)
    target_precompile_headers(sc2v_pch_tests PRIVATE ${SC2V_PCH_HEADERS} <gtest/gtest.h>)
  endif()

  _sc2v_targets_below("${PROJECT_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$" OR target MATCHES "^sc2v_pch")
      continue()
    endif()
    # A header precompiled under other options is refused; the generated code, built without
    # the project's warnings, goes without.
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(NOT "sc2v_warnings" IN_LIST libraries)
      continue()
    endif()
    if(TARGET sc2v_pch_tests AND libraries MATCHES "(^|;)(sc2v_test_support|GTest::[a-z_]+)(;|$)")
      target_precompile_headers(${target} REUSE_FROM sc2v_pch_tests)
    else()
      target_precompile_headers(${target} REUSE_FROM sc2v_pch)
    endif()
  endforeach()
endfunction()
