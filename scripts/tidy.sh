#!/usr/bin/env bash
# The test command's lint stage: clang-tidy with the checks of .clang-tidy, every finding an
# error, on each source the default build compiles (its compile database: the default preset
# configured and built first, for the generated protobuf headers), as many at once as there are
# cores. The generated protobuf code and the precompiled headers' own sources are left out.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/default
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: no $build/compile_commands.json: build the default preset first" >&2
  exit 2
fi

# The commands are GCC's: clang cannot read GCC's precompiled header (each source includes
# what it uses without it), calls C++23 "c++2b", and needs the feature-test value that
# libstdc++ 12's <expected> asks of it (as in cmake/Fuzzers.cmake). The compiler's own warnings
# are GCC's to give, errors where the build makes them so: clang's here are neither.
database=build/tidy
mkdir -p "$database"
sed -e 's/ -Winvalid-pch -include [^ ]*cmake_pch\.hxx//' -e 's/ -Werror / /' "$build/compile_commands.json" \
  >"$database/compile_commands.json"
run-clang-tidy-16 -clang-tidy-binary clang-tidy-16 -p "$database" -j "$(nproc)" -quiet \
  -extra-arg=-std=c++2b -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L \
  -extra-arg=-Wno-unknown-warning-option \
  '^(?!.*/(sc2v_pch|sc2v_pch_tests|sc2v_proto)\.dir/)'
