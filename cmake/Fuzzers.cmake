# The libFuzzer targets under fuzz/, built with clang. With them on, the whole tree gets
# libFuzzer's coverage instrumentation, so that the fuzzers see into the libraries.
option(SC2V_BUILD_FUZZERS "Build the libFuzzer targets (clang only)" OFF)

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang 16 implements what libstdc++ 12's <expected> needs but still advertises
  # __cpp_concepts as 201907L, for which that header declares nothing.
  include(CheckCXXSourceCompiles)
  check_cxx_source_compiles("#include <expected>
    int main() { return std::expected<int, int>(0).value(); }" SC2V_HAVE_EXPECTED)
  if(NOT SC2V_HAVE_EXPECTED)
    add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L)
  endif()
endif()

if(SC2V_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "the fuzzers need clang's libFuzzer; configure with the fuzz preset")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
