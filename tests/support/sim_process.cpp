#include "support/sim_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include "harness/programs.hpp"
#include "support/run_coro.hpp"
#include "support/waiting.hpp"

namespace sc2v::test {

namespace {

constexpr auto startup_limit = std::chrono::seconds(10);

}  // namespace

SimProcess::SimProcess(std::vector<std::string> extra, std::uint16_t port)
{
    auto port_file = dir_.path() / "port";
    std::vector<std::string> args{
        "-listen",     "127.0.0.1",        "-port",    std::to_string(port),
        "--port-file", port_file.string(), "--record", (dir_.path() / "record").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // Its standard output goes to a pipe: its "listening on" line would mix with the test's own.
    program_.emplace(test::programs::game_sim, args);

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

SharedSettings settings_for(std::uint16_t port)
{
    Settings settings = default_settings();
    settings.api_port = port;
    settings.race = 3;
    return std::make_shared<const Settings>(settings);
}

std::unique_ptr<Sc2Client> connected_client(boost::asio::io_context& ctx, const SimProcess& sim,
                                            ConsoleOutput& console)
{
    auto client = std::make_unique<Sc2Client>(settings_for(sim.port()), console);
    auto connected = run_coro(ctx, client->connect(), std::chrono::seconds(30));
    EXPECT_TRUE(connected.has_value()) << connected.error().message();
    return client;
}

}  // namespace sc2v::test
