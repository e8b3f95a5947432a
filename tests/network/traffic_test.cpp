#include <gtest/gtest.h>

#include <string>

#include "network/networking.hpp"
#include "support/peers.hpp"

namespace sc2v {
namespace {

using namespace test;

// What the relay's counters should come to, and how long they may take: each is counted once
// its chunk or datagram has gone on, which may be a moment after its peer has it.
asio::awaitable<bool> counted(const Traffic& traffic, const TrafficCounts& expected)
{
    for (int i = 0; i < 500 && traffic.snapshot() != expected; ++i)
        co_await pause(std::chrono::milliseconds(10));
    co_return traffic.snapshot() == expected;
}

struct Peers {
    tcp::acceptor tcp_server;
    tcp::acceptor game;
    tcp::acceptor udp_server;
    udp::socket game_datagrams;
    std::uint16_t bridge_port;
};

// Known traffic each way through both tunnels of a started relay.
asio::awaitable<void> carry_known_traffic(Peers& peers, const Networking& networking)
{
    auto [accepted_tunnel, tunnel] = co_await peers.tcp_server.async_accept(use_tuple);
    auto [accepted_local, local] = co_await peers.game.async_accept(use_tuple);
    co_await write_text(local, "hello");
    EXPECT_EQ(co_await read_exactly(tunnel, 5), "hello");
    co_await write_text(tunnel, "worlds!");
    EXPECT_EQ(co_await read_exactly(local, 7), "worlds!");

    auto [udp_tunnel, knocks] =
        co_await connect_datagrams(peers.udp_server, peers.game_datagrams, peers.bridge_port);
    co_await send_text(peers.game_datagrams, peers.bridge_port, "abc");
    co_await send_text(peers.game_datagrams, peers.bridge_port, "");
    co_await send_text(peers.game_datagrams, peers.bridge_port, "defg");
    EXPECT_EQ(co_await read_exactly(udp_tunnel, 7), "abcdefg");
    co_await write_text(udp_tunnel, "xyz");
    auto datagram = co_await receive_within(peers.game_datagrams, std::chrono::seconds(5));
    EXPECT_TRUE(datagram && datagram->payload == "xyz");

    TrafficCounts expected{.tcp_up_bytes = 5,
                           .tcp_down_bytes = 7,
                           .udp_up_datagrams = knocks + 3,
                           .udp_up_bytes = knocks + 7,
                           .udp_down_datagrams = 1,
                           .udp_down_bytes = 3};
    if (co_await counted(*networking.traffic, expected))
        co_return;
    auto seen = networking.traffic->snapshot();
    EXPECT_EQ(seen.tcp_up_bytes, expected.tcp_up_bytes);
    EXPECT_EQ(seen.tcp_down_bytes, expected.tcp_down_bytes);
    EXPECT_EQ(seen.udp_up_datagrams, expected.udp_up_datagrams);
    EXPECT_EQ(seen.udp_up_bytes, expected.udp_up_bytes);
    EXPECT_EQ(seen.udp_down_datagrams, expected.udp_down_datagrams);
    EXPECT_EQ(seen.udp_down_bytes, expected.udp_down_bytes);
}

TEST_F(RelayFixture, NetworkingCountsWhatItCarriesEachWay)
{
    Peers peers{{ctx_, {loopback, 0}},
                {ctx_, {loopback, 0}},
                {ctx_, {loopback, 0}},
                {ctx_, {loopback, 0}},
                free_udp_port()};
    auto settings =
        loopback_settings(peers.tcp_server.local_endpoint().port(), peers.game.local_endpoint().port(),
                          peers.udp_server.local_endpoint().port(), peers.bridge_port);
    auto& console = new_console();
    auto networking = Networking::start(settings, workers.get_executor(), console);
    EXPECT_EQ(networking.traffic->snapshot(), TrafficCounts{}) << "nothing is counted before it is carried";
    run(carry_known_traffic(peers, networking));
}

}  // namespace
}  // namespace sc2v
