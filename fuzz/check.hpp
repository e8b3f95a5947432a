#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// What the fuzz targets share: a check that holds in every build type.
namespace sc2v::fuzz {

// Ends the run as a crash, which libFuzzer reports and keeps the input of, unless `holds`.
inline void check(bool holds, std::string_view what)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

}  // namespace sc2v::fuzz
