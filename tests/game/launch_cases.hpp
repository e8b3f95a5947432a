#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sc2v::test {

// An address and a port the game is started with: the same cases on every platform, each
// with text a command line must carry unchanged (spaces, quotes, a trailing backslash).
struct LaunchCase {
    std::string local_host;
    std::uint16_t api_port;
};

// The port 0 lets the simulator the Windows tests start pick a free one; the others stay
// clear of the ports the whole games use.
inline const LaunchCase launch_cases[] = {
    {"127.0.0.1", 0},
    {"::1", 1},
    {"my \"game\" host\\", 65535},
};

// The eight switches the game is started with for `c`, in their order.
inline std::vector<std::string> expected_switches(const LaunchCase& c)
{
    return {"-dataVersion", "B89B5D6FA7CBF6452E721311BFBC6CB2", "-displaymode", "1", "-listen", c.local_host,
            "-port",        std::to_string(c.api_port)};
}

}  // namespace sc2v::test
