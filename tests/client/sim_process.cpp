#include "sim_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/run_coro.hpp"

namespace sc2v::test {

namespace {

constexpr auto startup_limit = std::chrono::seconds(10);
constexpr auto poll_interval = std::chrono::milliseconds(10);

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
    auto deadline = std::chrono::steady_clock::now() + startup_limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(port_file);
        unsigned value = 0;
        if (in >> value) {
            port_ = static_cast<std::uint16_t>(value);
            return;
        }
        std::this_thread::sleep_for(poll_interval);
    }
    throw std::runtime_error("the game simulator did not start listening");
}

std::vector<std::string> SimProcess::record() const
{
    std::vector<std::string> lines;
    std::ifstream in(dir_.path() / "record");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool SimProcess::wait_for_record(const std::string& line) const
{
    auto deadline = std::chrono::steady_clock::now() + startup_limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& recorded : record())
            if (recorded == line)
                return true;
        std::this_thread::sleep_for(poll_interval);
    }
    return false;
}

SharedSettings settings_for(std::uint16_t port)
{
    Settings settings = default_settings();
    settings.api_port = port;
    settings.race = 3;
    return std::make_shared<const Settings>(settings);
}

std::unique_ptr<Sc2Client> connected_client(boost::asio::io_context& ctx, const SimProcess& sim)
{
    auto client = std::make_unique<Sc2Client>(settings_for(sim.port()));
    testing::internal::CaptureStdout();
    auto connected = run_coro(ctx, client->connect(), std::chrono::seconds(30));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(connected.has_value()) << connected.error().message();
    return client;
}

std::uint16_t free_port()
{
    boost::asio::io_context ctx;
    boost::asio::ip::tcp::acceptor acceptor(ctx, {boost::asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

std::string from_hex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

}  // namespace sc2v::test
