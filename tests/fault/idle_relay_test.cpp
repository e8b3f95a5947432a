// The local game refusing the relay for good while the match server accepts both tunnels and
// then says nothing: the relay waits without end, and without growing.
#include <gtest/gtest.h>

#include <algorithm>

#include "network/networking.hpp"
#include "support/peers.hpp"
#include "support/program.hpp"

namespace sc2v {
namespace {

using namespace test;

std::vector<std::string> sorted_lines(const std::string& text)
{
    auto lines = split_lines(text);
    std::ranges::sort(lines);
    return lines;
}

// True when `socket` is open with nothing to read and no end of stream.
bool silent(tcp::socket& socket)
{
    char byte;
    boost::system::error_code error;
    socket.non_blocking(true);
    socket.read_some(asio::buffer(&byte, 1), error);
    return error == asio::error::would_block;
}

struct Idle {
    std::optional<tcp::socket> tcp_tunnel;
    std::optional<tcp::socket> udp_tunnel;
    Resources after_first_retry;
    Resources later;
};

// The pause between the relay's attempts at the game: short, so that a few seconds see many.
constexpr LocalGameTiming retry{.pause = std::chrono::milliseconds(200)};

// Accepts both tunnels, then watches the relay retry the game for a few seconds.
asio::awaitable<Idle> stay_idle(tcp::acceptor& tcp_server, tcp::acceptor& udp_server)
{
    Idle idle;
    auto [e1, tcp_tunnel] = co_await tcp_server.async_accept(use_tuple);
    auto [e2, udp_tunnel] = co_await udp_server.async_accept(use_tuple);
    idle.tcp_tunnel.emplace(std::move(tcp_tunnel));
    idle.udp_tunnel.emplace(std::move(udp_tunnel));
    // The game is tried at once and then after every pause: count between attempts.
    co_await pause(retry.pause * 3 / 2);
    idle.after_first_retry = count_resources();
    co_await pause(10 * retry.pause);
    idle.later = settled_resources(idle.after_first_retry, std::chrono::milliseconds(2000));
    co_return idle;
}

class IdleRelay : public test::CoroTest {};

TEST_F(IdleRelay, KeepsTryingARefusingGameWithoutEndAndWithoutGrowing)
{
    tcp::acceptor tcp_server(ctx_, {loopback, 0});
    tcp::acceptor udp_server(ctx_, {loopback, 0});
    auto settings = loopback_settings(tcp_server.local_endpoint().port(), free_tcp_port(),
                                      udp_server.local_endpoint().port(), free_udp_port());
    auto leaks = leak_check(ctx_);
    {
        ScriptedConsole console;  // outlives the workers, which run the relay to their end
        asio::thread_pool workers(2);
        auto networking = Networking::start(settings, workers.get_executor(), console, retry);
        auto idle = run(stay_idle(tcp_server, udp_server), std::chrono::seconds(20));

        EXPECT_FALSE(networking.tcp_tunnel.done());
        EXPECT_FALSE(networking.udp_bridge.done());
        EXPECT_EQ(idle.later, idle.after_first_retry) << "each refused attempt gives its socket back";
        EXPECT_TRUE(silent(*idle.tcp_tunnel))
            << "nothing is written to the TCP tunnel while the game refuses";
        EXPECT_TRUE(silent(*idle.udp_tunnel)) << "nothing is written to the UDP tunnel without datagrams";
        auto port = [](std::uint16_t n) { return std::to_string(n); };
        EXPECT_EQ(
            sorted_lines(console.out()),
            sorted_lines("Networking created\nTCP tunnel connected (127.0.0.1:" +
                         port(settings->tcp_tunnel_port) + ")\nUDP tunnel connected\nListening on: 0.0.0.0:" +
                         port(settings->bridge_port) + " UDP bridge\n"));
        EXPECT_EQ(console.err(), "");
    }
    // The workers have stopped: the tasks they ran are gone, and with them every socket.
    leaks.expect_released();
}

}  // namespace
}  // namespace sc2v
