#include "sim_process.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include "support/waiting.hpp"

namespace sc2v::test {

namespace {

constexpr auto startup_limit = std::chrono::seconds(10);

}  // namespace

SimProcess::SimProcess(std::vector<std::string> extra, std::uint16_t port)
{
    auto port_file = dir_.path() / "port";
    std::vector<std::string> args{"-listen",
                                  "127.0.0.1",
                                  "-port",
                                  std::to_string(port),
                                  "--port-file",
                                  port_file.string(),
                                  "--record",
                                  (dir_.path() / "record").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // Its standard output goes to a pipe: its "listening on" line would mix with the output
    // a test captures.
    program_.emplace(SC2V_GAME_SIM_PATH, args);

    port_ = port;
    if (port != 0)
        return;
    auto listening = [&] {
        std::ifstream in(port_file);
        unsigned value = 0;
        if (!(in >> value))
            return false;
        port_ = static_cast<std::uint16_t>(value);
        return true;
    };
    if (!eventually(listening, startup_limit))
        throw std::runtime_error("the game simulator did not start listening");
}

std::vector<std::string> SimProcess::record() const
{
    return split_lines(read_text(dir_.path() / "record"));
}

bool SimProcess::wait_for_record(const std::string& line) const
{
    return eventually(
        [&] {
            auto lines = record();
            return std::ranges::find(lines, line) != lines.end();
        },
        startup_limit);
}

}  // namespace sc2v::test
