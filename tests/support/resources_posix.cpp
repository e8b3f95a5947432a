#include "support/resources.hpp"

#include <filesystem>
#include <system_error>

namespace sc2v::test {

namespace {

std::size_t entries(const char* folder)
{
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

}  // namespace

Resources count_resources()
{
    // The iterator's own descriptor is among the entries while it reads them.
    return {entries("/proc/self/fd") - 1, entries("/proc/self/task")};
}

}  // namespace sc2v::test
