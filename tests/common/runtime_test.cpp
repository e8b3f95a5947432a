#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "platform/console.hpp"
#include "runtime/runtime.hpp"

namespace sc2v {
namespace {

#ifndef _WIN32

// The size of the process's address space now, in bytes.
rlim_t address_space_in_use()
{
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// Builds a runtime in an address space with room for a little more heap and none for a
// thread's stack, so that the pool's first thread fails, and stops as the program's entry does.
[[noreturn]] void build_runtime_without_room_for_threads()
{
    auto limit = address_space_in_use() + (1 << 20);
    rlimit bound{limit, limit};
    ::setrlimit(RLIMIT_AS, &bound);
    auto runtime = Runtime::create(2);
    StandardConsole console;
    if (!runtime)
        console.fatal_stop("Failed building the Runtime: " + runtime.error().message());
    std::_Exit(0);
}

TEST(Runtime, ThreadsThatCannotStartAreAFatalStopWithTheSystemsError)
{
    EXPECT_EXIT(build_runtime_without_room_for_threads(), testing::ExitedWithCode(101),
                "^Failed building the Runtime: Resource temporarily unavailable\n$");
}

#endif

}  // namespace
}  // namespace sc2v
