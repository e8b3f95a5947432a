// Runs the map check and download once, for tests that serve the map from a program of their
// own: map_fetch INSTALLATION BASE_URL ROOTS_FILE MAP_NAME. Prints what the check prints, then
// the error report on failure; exits with 0 on success and 1 on failure.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/console.hpp"
#include "common/error.hpp"
#include "common/runtime.hpp"
#include "common/text.hpp"
#include "lobby/map.hpp"

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fputs("usage: map_fetch INSTALLATION BASE_URL ROOTS_FILE MAP_NAME\n", stderr);
        return 2;
    }
    std::ifstream roots_file(sc2v::path_from_utf8(argv[3]), std::ios::binary);
    std::stringstream roots;
    roots << roots_file.rdbuf();

    auto runtime = sc2v::Runtime::create(1);
    if (!runtime) {
        sc2v::print(sc2v::render_report(runtime.error()));
        return 1;
    }
    auto blocking = (*runtime)->blocking_executor();
    auto done = (*runtime)->block_on(sc2v::ensure_map(sc2v::path_from_utf8(argv[1]), argv[4],
                                                      sc2v::MapSource{argv[2], roots.str()}, blocking));
    if (!done) {
        sc2v::print(sc2v::render_report(done.error()));
        return 1;
    }
    return 0;
}
