// Runs the map check and download once, on a runtime built as the program builds its own, for
// tests and benchmarks that serve the map from a program of their own:
// map_fetch INSTALLATION BASE_URL ROOTS_FILE MAP_NAME [MAX_SIZE [STALL_SECONDS]]. Prints what the check
// prints, then the error report on failure; exits with 0 on success and 1 on failure.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "lobby/map.hpp"
#include "platform/console.hpp"
#include "platform/text.hpp"
#include "runtime/runtime.hpp"

// NOLINTNEXTLINE(bugprone-exception-escape): a test tool that throws ends with the runtime's report
int main(int argc, char** argv)
{
    if (argc < 5 || argc > 7) {
        std::fputs("usage: map_fetch INSTALLATION BASE_URL ROOTS_FILE MAP_NAME [MAX_SIZE [STALL_SECONDS]]\n",
                   stderr);
        return 2;
    }
    sc2v::MapSource source{argv[2], {}};
    if (argc >= 6)
        source.max_size = std::stoull(argv[5]);
    if (argc == 7)
        source.stall_limit = std::chrono::seconds(std::stoll(argv[6]));
    std::ifstream roots_file(sc2v::path_from_utf8(argv[3]), std::ios::binary);
    std::stringstream roots;
    roots << roots_file.rdbuf();
    source.roots_pem = roots.str();

    sc2v::StandardConsole console;
    auto runtime = sc2v::Runtime::create();
    if (!runtime) {
        console.print(sc2v::render_report(runtime.error()));
        return 1;
    }
    auto blocking = (*runtime)->blocking_executor();
    auto done = (*runtime)->block_on(
        sc2v::ensure_map(console, sc2v::path_from_utf8(argv[1]), argv[4], std::move(source), blocking));
    if (!done) {
        console.print(sc2v::render_report(done.error()));
        return 1;
    }
    return 0;
}
