#include <gtest/gtest.h>

#include <string>

#include <boost/asio/error.hpp>
#include <boost/asio/read_until.hpp>

#include "network/networking.hpp"
#include "network/udp_bridge.hpp"
#include "peers.hpp"

namespace sc2v {
namespace {

using namespace test;

// How a platform error of `kind` is described: its number and the platform's own text.
std::string described(boost::system::error_code error, const std::string& kind)
{
    return kind + " (code " + std::to_string(error.value()) + ": " + error.message() + ")";
}

// Waits until both bridge tasks have let the bridge port go.
asio::awaitable<void> wait_for_free_port(std::uint16_t port)
{
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        udp::socket probe(executor, udp::v4());
        boost::system::error_code error;
        probe.bind({loopback, port}, error);
        if (!error)
            co_return;
        co_await pause(std::chrono::milliseconds(10));
    }
}

asio::awaitable<void> send_text(udp::socket& socket, std::uint16_t port, std::string text)
{
    co_await socket.async_send_to(asio::buffer(text), udp::endpoint(loopback, port), use_tuple);
}

struct UdpBridge : RelayFixture {
    tcp::acceptor server{ctx, {loopback, 0}};
    std::uint16_t bridge_port = free_udp_port();
    udp::socket game{ctx, {loopback, 0}};

    SharedSettings settings() const
    {
        return loopback_settings(closed_tcp_port(), closed_tcp_port(), server.local_endpoint().port(),
                                 bridge_port);
    }

    // The tunnel, once the game's datagrams come through it, which makes the game the
    // bridge's peer. Until the bridge listens, the game's datagrams are lost; so the game
    // knocks until it is heard, then sends a mark, and everything up to the mark is dropped.
    asio::awaitable<tcp::socket> connect_game()
    {
        auto [error, tunnel] = co_await server.async_accept(use_tuple);
        EXPECT_FALSE(error);
        char knock;
        bool heard = false;
        tunnel.async_read_some(asio::buffer(&knock, 1), [&heard](auto...) { heard = true; });
        while (!heard) {
            co_await send_text(game, bridge_port, "k");
            co_await pause(std::chrono::milliseconds(10));
        }
        co_await send_text(game, bridge_port, "!");
        std::string knocks;
        co_await asio::async_read_until(tunnel, asio::dynamic_buffer(knocks), '!', use_tuple);
        EXPECT_EQ(knocks.find_first_not_of('k'), knocks.size() - 1);
        co_return std::move(tunnel);
    }

    // Runs `scenario` beside a bridge task, which must still be running afterwards, and
    // yields what was printed meanwhile.
    std::string run_beside_bridge(asio::awaitable<void> scenario)
    {
        CapturedOutput output;
        auto handle = spawn_task(workers.get_executor(), udp_bridge(settings()));
        run(std::move(scenario));
        EXPECT_FALSE(handle.done());
        return output.out();
    }

    // Keeps the game sending until the bridge task has ended, then waits until the return
    // task has ended too, and yields the bridge's outcome.
    asio::awaitable<TaskOutcome> send_until_ended(TaskHandle handle)
    {
        while (!handle.done()) {
            co_await send_text(game, bridge_port, "more");
            co_await pause(std::chrono::milliseconds(20));
        }
        co_await wait_for_free_port(bridge_port);
        co_return *handle.outcome();
    }
};

asio::awaitable<void> carry_both_ways(UdpBridge& t)
{
    auto tunnel = co_await t.connect_game();
    co_await send_text(t.game, t.bridge_port, "abc");
    co_await send_text(t.game, t.bridge_port, "defg");
    EXPECT_EQ(co_await read_exactly(tunnel, 7), "abcdefg") << "payloads follow one another unmarked";

    co_await write_text(tunnel, "xyz");
    auto datagram = co_await receive_within(t.game, std::chrono::seconds(5));
    EXPECT_TRUE(datagram);
    if (datagram) {
        EXPECT_EQ(datagram->payload, "xyz");
        EXPECT_EQ(datagram->source.port(), t.bridge_port);
    }
}

TEST_F(UdpBridge, CarriesDatagramsBothWays)
{
    auto out = run_beside_bridge(carry_both_ways(*this));
    // Closing the tunnel at the end may have let "UDP tunnel disconnected" follow.
    EXPECT_TRUE(out.starts_with("UDP tunnel connected\nListening on: 0.0.0.0:" + std::to_string(bridge_port) +
                                " UDP bridge\n"))
        << out;
}

asio::awaitable<void> ignore_stranger(UdpBridge& t)
{
    auto tunnel = co_await t.connect_game();
    udp::socket stranger(t.ctx, {asio::ip::make_address_v4("127.0.0.2"), 0});
    co_await send_text(stranger, t.bridge_port, "zz");
    for (int i = 0; i < 3; ++i) {
        co_await pause(std::chrono::milliseconds(50));
        co_await write_text(tunnel, "y");
        auto datagram = co_await receive_within(t.game, std::chrono::seconds(5));
        EXPECT_TRUE(datagram) << "the game stays the bridge's peer";
    }
    EXPECT_FALSE(co_await receive_within(stranger, std::chrono::milliseconds(100)));
    co_await send_text(t.game, t.bridge_port, "c");
    EXPECT_EQ(co_await read_exactly(tunnel, 1), "c") << "nothing of the stranger's datagram was written";
}

TEST_F(UdpBridge, DiscardsDatagramsFromOtherAddresses)
{
#ifdef _WIN32
    // Under Wine 8 the game's datagrams stop arriving once a stranger on 127.0.0.2 has sent
    // one; whether Windows itself does so is not known yet.
    GTEST_SKIP() << "not yet known to hold on Windows";
#endif
    run_beside_bridge(ignore_stranger(*this));
}

asio::awaitable<void> empty_datagram_moves_the_peer(UdpBridge& t)
{
    auto tunnel = co_await t.connect_game();
    udp::socket other(t.ctx, {loopback, 0});
    co_await send_text(other, t.bridge_port, "");
    // The empty datagram and a chunk written now race through the bridge; the chunks keep
    // coming until one reaches the other socket, which sent nothing else.
    std::optional<Datagram> datagram;
    for (int i = 0; i < 50 && !datagram; ++i) {
        co_await write_text(tunnel, "x");
        datagram = co_await receive_within(other, std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(datagram);
    if (datagram) {
        EXPECT_EQ(datagram->payload.front(), 'x');
    }
    co_await send_text(t.game, t.bridge_port, "c");
    EXPECT_EQ(co_await read_exactly(tunnel, 1), "c") << "the empty datagram wrote nothing";
}

TEST_F(UdpBridge, AnEmptyDatagramStillMovesThePeer)
{
    run_beside_bridge(empty_datagram_moves_the_peer(*this));
}

// The server ends its side of the tunnel, by a half-close or by a reset. Either way the
// bridge goes on until one of its own writes fails.
asio::awaitable<TaskOutcome> server_ends_tunnel(UdpBridge& t, TaskHandle handle, bool reset)
{
    auto tunnel = co_await t.connect_game();
    if (reset) {
        tunnel.set_option(asio::socket_base::linger(true, 0));
        tunnel.close();
        // The system reports a reset to one operation only, here to the pending read; the
        // game's datagrams must come after it, or their write would take the report.
        co_await pause(std::chrono::milliseconds(300));
    } else {
        tunnel.shutdown(tcp::socket::shutdown_send);
        co_await send_text(t.game, t.bridge_port, "upstream goes on");
        EXPECT_EQ(co_await read_exactly(tunnel, 16), "upstream goes on");
        EXPECT_FALSE(handle.done());
        tunnel.close();
    }
    co_return co_await t.send_until_ended(handle);
}

TEST_F(UdpBridge, GoesOnUpstreamAfterTheServerEndsTheTunnel)
{
    struct Case {
        bool reset;
        std::string last_line;
        std::string error_line;
    };
    for (const auto& [reset, last_line, error_line] :
         {Case{false, "UDP tunnel disconnected\n", ""},
          Case{true, " UDP bridge\n", "ERROR: " + described(asio::error::connection_reset, "connection reset") + "\n"}}) {
        SCOPED_TRACE(reset ? "reset" : "half-close");
        CapturedOutput output;
        auto handle = spawn_task(workers.get_executor(), udp_bridge(settings()));
        auto outcome = run(server_ends_tunnel(*this, handle, reset));
        EXPECT_FALSE(outcome.is_success());
        EXPECT_FALSE(outcome.is_abnormal());
        EXPECT_TRUE(output.out().ends_with(last_line)) << output.out();
        EXPECT_EQ(output.err(), error_line);
    }
}

asio::awaitable<void> accept_only(tcp::acceptor& server)
{
    auto [error, tunnel] = co_await server.async_accept(use_tuple);
    EXPECT_FALSE(error);
}

TEST_F(UdpBridge, EndsWithTheBindErrorWhenThePortIsTaken)
{
    udp::socket taken(ctx, {asio::ip::address_v4::any(), bridge_port});
    CapturedOutput output;
    auto handle = spawn_task(workers.get_executor(), udp_bridge(settings()));
    run(accept_only(server));
    auto outcome = run(outcome_of(handle));
    ASSERT_FALSE(outcome.is_success());
    EXPECT_EQ(outcome.error().code(), std::error_code(boost::system::error_code(asio::error::address_in_use)));
    EXPECT_TRUE(outcome.error().causes().empty());
    EXPECT_EQ(output.out(), "UDP tunnel connected\n");
}

asio::awaitable<std::pair<TaskOutcome, TaskOutcome>> outcomes_of(Networking networking)
{
    auto tcp = co_await outcome_of(networking.tcp_tunnel);
    auto udp = co_await outcome_of(networking.udp_bridge);
    co_return std::pair{tcp, udp};
}

TEST_F(RelayFixture, StartingNetworkingStartsBothTunnels)
{
    auto settings =
        loopback_settings(closed_tcp_port(), closed_tcp_port(), closed_tcp_port(), free_udp_port());
    CapturedOutput output;
    auto [tcp, udp] = run(outcomes_of(Networking::start(settings, workers.get_executor())));
    EXPECT_EQ(output.out(), "Networking created\n");
    ASSERT_FALSE(tcp.is_success());
    EXPECT_EQ(tcp.error().message(),
              "connect TCP tunnel 127.0.0.1:" + std::to_string(settings->tcp_tunnel_port));
    ASSERT_FALSE(udp.is_success());
    EXPECT_EQ(udp.error().message(),
              "connect UDP tunnel 127.0.0.1:" + std::to_string(settings->udp_tunnel_port));
    udp::socket bridge(ctx, {asio::ip::address_v4::any(), settings->bridge_port});
    EXPECT_TRUE(bridge.is_open()) << "nothing was bound";
}

TEST(DescribeFailure, NamesTheKindCodeAndMessage)
{
    struct Case {
        boost::system::error_code error;
        std::string expected;
    };
    for (const auto& [error, expected] : {
             Case{asio::error::connection_reset, described(asio::error::connection_reset, "connection reset")},
             Case{asio::error::message_size, described(asio::error::message_size, "message too long")},
             Case{asio::error::operation_not_supported, described(asio::error::operation_not_supported, "other")},
             Case{asio::error::eof, "unexpected end of file (End of file)"},
         }) {
        EXPECT_EQ(describe_failure(error), expected);
    }
}

}  // namespace
}  // namespace sc2v
