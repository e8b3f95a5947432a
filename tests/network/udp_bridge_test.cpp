#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/error.hpp>

#include "network/networking.hpp"
#include "network/udp_bridge.hpp"
#include "support/peers.hpp"
#include "support/platform.hpp"

namespace sc2v {
namespace {

using namespace test;

// How a platform error of `kind` is described: its number and the platform's own text.
std::string described(boost::system::error_code error, const std::string& kind)
{
    return kind + " (code " + std::to_string(error.value()) + ": " + error.message() + ")";
}

// Waits until the bridge port is taken (the bridge listens) or, with `taken` false, free
// again (both bridge tasks have let it go). The probe never holds the port while it waits.
asio::awaitable<void> wait_for_port(std::uint16_t port, bool taken)
{
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        udp::socket probe(executor, udp::v4());
        boost::system::error_code error;
        probe.bind({loopback, port}, error);
        if (static_cast<bool>(error) == taken)
            co_return;
        probe.close();
        co_await pause(std::chrono::milliseconds(10));
    }
}

struct UdpBridge : RelayFixture {
    tcp::acceptor server{ctx_, {loopback, 0}};
    std::uint16_t bridge_port = free_udp_port();
    udp::socket game{ctx_, {loopback, 0}};

    SharedSettings settings() const
    {
        return loopback_settings(free_tcp_port(), free_tcp_port(), server.local_endpoint().port(),
                                 bridge_port);
    }

    asio::awaitable<tcp::socket> connect_game()
    {
        auto [tunnel, knocks] = co_await connect_datagrams(server, game, bridge_port);
        co_return std::move(tunnel);
    }

    // Runs `scenario` beside a bridge task, which must still be running afterwards, and
    // yields what was printed meanwhile.
    std::string run_beside_bridge(asio::awaitable<void> scenario)
    {
        auto& console = new_console();
        auto handle = spawn_task(workers.get_executor(), udp_bridge(settings(), console));
        run(std::move(scenario));
        EXPECT_FALSE(handle.done());
        return console.out();
    }

    // Keeps the game sending until the bridge task has ended, then waits until the return
    // task has ended too, and yields the bridge's outcome.
    asio::awaitable<TaskOutcome> send_until_ended(TaskHandle handle)
    {
        while (!handle.done()) {
            co_await send_text(game, bridge_port, "more");
            co_await pause(std::chrono::milliseconds(20));
        }
        co_await wait_for_port(bridge_port, false);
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
    udp::socket stranger(co_await asio::this_coro::executor, {asio::ip::make_address_v4("127.0.0.2"), 0});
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
    // Under Wine 8 the game's datagrams stop arriving once a stranger on 127.0.0.2 has sent
    // one; whether Windows itself does so is not known yet.
    if (on_windows)
        GTEST_SKIP() << "not yet known to hold on Windows";
    run_beside_bridge(ignore_stranger(*this));
}

asio::awaitable<void> empty_datagram_moves_the_peer(UdpBridge& t)
{
    auto tunnel = co_await t.connect_game();
    udp::socket other(co_await asio::this_coro::executor, {loopback, 0});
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

std::string numbered_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

// The datagrams that arrive on `socket` until they carry `total` bytes, or one is late.
asio::awaitable<std::vector<std::string>> receive_bytes(udp::socket& socket, std::size_t total)
{
    std::vector<std::string> payloads;
    for (std::size_t received = 0; received < total;) {
        auto datagram = co_await receive_within(socket, std::chrono::seconds(5));
        if (!datagram)
            break;
        received += datagram->payload.size();
        payloads.push_back(std::move(datagram->payload));
    }
    co_return payloads;
}

// What reaches the game downstream: every datagram fits an IPv4 datagram, and together they
// are `expected`. False when they are not.
bool expect_delivered(const std::vector<std::string>& datagrams, const std::string& expected)
{
    std::string joined;
    for (const auto& payload : datagrams) {
        EXPECT_LE(payload.size(), max_datagram_payload);
        joined += payload;
    }
    EXPECT_EQ(joined.size(), expected.size());
    EXPECT_TRUE(joined == expected) << "the bytes arrive unchanged and in order";
    return joined == expected;
}

// The largest and the smallest datagram, each way; then the server ends the tunnel.
asio::awaitable<void> carry_extreme_sizes(UdpBridge& t, TaskHandle handle)
{
    auto tunnel = co_await t.connect_game();
    for (std::size_t size : {max_datagram_payload, std::size_t{1}}) {
        auto payload = numbered_bytes(size);
        co_await t.game.async_send_to(asio::buffer(payload), udp::endpoint(loopback, t.bridge_port),
                                      use_tuple);
        EXPECT_TRUE(co_await read_exactly(tunnel, size) == payload) << size << " bytes upstream";

        co_await write_text(tunnel, payload);
        auto datagrams = co_await receive_bytes(t.game, size);
        expect_delivered(datagrams, payload);
        if (size == 1) {
            EXPECT_EQ(datagrams.size(), 1u);
        }
    }
    tunnel.close();
    co_await t.send_until_ended(std::move(handle));
}

// The match server writes 65536 bytes at once, more than one datagram can carry, several
// times over: each read of the tunnel still goes out as one datagram, and downstream goes on
// until the server ends the tunnel.
asio::awaitable<void> deliver_more_than_a_datagram(UdpBridge& t, TaskHandle handle)
{
    auto tunnel = co_await t.connect_game();
    auto payload = numbered_bytes(65536);
    for (int round = 0; round < 8; ++round) {
        co_await write_text(tunnel, payload);
        if (!expect_delivered(co_await receive_bytes(t.game, payload.size()), payload))
            break;
    }
    co_await write_text(tunnel, "after");
    auto datagram = co_await receive_within(t.game, std::chrono::seconds(5));
    EXPECT_TRUE(datagram && datagram->payload == "after") << "the return task still runs";
    tunnel.close();
    co_await t.send_until_ended(std::move(handle));
}

TEST_F(UdpBridge, CarriesDatagramsOfEverySizeAndReleasesAllOnceEnded)
{
    for (auto scenario : {carry_extreme_sizes, deliver_more_than_a_datagram}) {
        auto leaks = leak_check(ctx_, workers);
        auto& console = new_console();
        auto handle = spawn_task(workers.get_executor(), udp_bridge(settings(), console));
        run(scenario(*this, handle));
        EXPECT_TRUE(console.out().ends_with("UDP tunnel disconnected\n")) << console.out();
        EXPECT_EQ(console.err(), "");
        leaks.expect_released();
    }
}

// The server ends its side of the tunnel: by a half-close, or by a reset before the game's
// first datagram, during the relay or after a half-close. Either way the bridge goes on until
// one of its own writes fails.
enum class TunnelEnd { half_close, reset_before_datagrams, reset_during_relay, reset_after_half_close };

asio::awaitable<TaskOutcome> server_ends_tunnel(UdpBridge& t, TaskHandle handle, TunnelEnd end)
{
    std::optional<tcp::socket> tunnel;
    if (end == TunnelEnd::reset_before_datagrams) {
        auto [error, accepted] = co_await t.server.async_accept(use_tuple);
        tunnel.emplace(std::move(accepted));
        // Set up and listening, with the return task started: the game is yet to send.
        co_await wait_for_port(t.bridge_port, true);
        co_await pause(std::chrono::milliseconds(100));
    } else {
        tunnel.emplace(co_await t.connect_game());
    }
    switch (end) {
        case TunnelEnd::half_close:
            tunnel->shutdown(tcp::socket::shutdown_send);
            co_await send_text(t.game, t.bridge_port, "upstream goes on");
            EXPECT_EQ(co_await read_exactly(*tunnel, 16), "upstream goes on");
            EXPECT_FALSE(handle.done());
            tunnel->close();
            break;
        case TunnelEnd::reset_after_half_close:
            tunnel->shutdown(tcp::socket::shutdown_send);
            co_await pause(std::chrono::milliseconds(300));
            reset(*tunnel);
            break;
        case TunnelEnd::reset_before_datagrams:
        case TunnelEnd::reset_during_relay:
            reset(*tunnel);
            // The system reports a reset to one operation only, here to the pending read; the
            // game's datagrams must come after it, or their write would take the report.
            co_await pause(std::chrono::milliseconds(300));
            break;
    }
    co_return co_await t.send_until_ended(handle);
}

TEST_F(UdpBridge, GoesOnUpstreamAfterTheServerEndsTheTunnel)
{
    struct Case {
        TunnelEnd end;
        const char* name;
        std::string last_line;
        std::string error_line;
        std::vector<std::string> notes;  // the record's: which side reset the tunnel
    };
    const std::vector<std::string> server_reset{"UDP return: the match server reset its connection"};
    // Windows names the bridge's own failed write a reset too, and the bridge notes it as such.
    std::vector<std::string> write_notes;
    if (write_after_end == asio::error::connection_reset)
        write_notes.push_back("UDP bridge: the match server reset its connection");
    const std::string reset_line =
        "ERROR: " + described(asio::error::connection_reset, "connection reset") + "\n";
    std::vector<Case> cases{
        {TunnelEnd::half_close, "half-close", "UDP tunnel disconnected\n", "", {}},
        {TunnelEnd::reset_after_half_close, "reset after a half-close", "UDP tunnel disconnected\n", "", {}},
    };
    // Under Wine, a read of the tunnel started after its reset has arrived may never complete
    // (Windows itself reports the reset): these stages are checked on Linux only.
    if (!on_windows) {
        cases.push_back({TunnelEnd::reset_before_datagrams, "reset before the first datagram",
                         " UDP bridge\n", reset_line, server_reset});
        cases.push_back({TunnelEnd::reset_during_relay, "reset during the relay", " UDP bridge\n", reset_line,
                         server_reset});
    }
    for (const auto& [end, name, last_line, error_line, notes] : cases) {
        SCOPED_TRACE(name);
        auto leaks = leak_check(ctx_, workers);
        auto& console = new_console();
        auto handle = spawn_task(workers.get_executor(), udp_bridge(settings(), console));
        auto outcome = run(server_ends_tunnel(*this, handle, end));
        auto recorded = console.notes();
        // The return task's end is noted too; the reset's side comes before it.
        std::erase_if(recorded, [](const std::string& note) { return note.starts_with("UDP return ended"); });
        auto expected = notes;
        expected.insert(expected.end(), write_notes.begin(), write_notes.end());
        EXPECT_EQ(recorded, expected);
        ASSERT_FALSE(outcome.is_success());
        ASSERT_FALSE(outcome.is_abnormal());
        // The tunnel's sending side has seen the end or the reset already.
        EXPECT_EQ(outcome.error().code(), std::error_code(write_after_end));
        EXPECT_TRUE(outcome.error().causes().empty());
        EXPECT_TRUE(console.out().ends_with(last_line)) << console.out();
        EXPECT_EQ(console.err(), error_line);
        leaks.expect_released();
    }
}

asio::awaitable<void> accept_only(tcp::acceptor& server)
{
    auto [error, tunnel] = co_await server.async_accept(use_tuple);
    EXPECT_FALSE(error);
}

TEST_F(UdpBridge, EndsWithTheBindErrorWhenThePortIsTaken)
{
    udp::socket taken(ctx_, {asio::ip::address_v4::any(), bridge_port});
    auto& console = new_console();
    auto handle = spawn_task(workers.get_executor(), udp_bridge(settings(), console));
    run(accept_only(server));
    auto outcome = run(outcome_of(handle));
    ASSERT_FALSE(outcome.is_success());
    EXPECT_EQ(outcome.error().code(),
              std::error_code(boost::system::error_code(asio::error::address_in_use)));
    EXPECT_TRUE(outcome.error().causes().empty());
    EXPECT_EQ(console.out(), "UDP tunnel connected\n");
}

asio::awaitable<std::pair<TaskOutcome, TaskOutcome>> outcomes_of(Networking networking)
{
    auto tcp = co_await outcome_of(networking.tcp_tunnel);
    auto udp = co_await outcome_of(networking.udp_bridge);
    co_return std::pair{tcp, udp};
}

TEST_F(RelayFixture, StartingNetworkingStartsBothTunnels)
{
    auto settings = loopback_settings(free_tcp_port(), free_tcp_port(), free_tcp_port(), free_udp_port());
    auto& console = new_console();
    auto [tcp, udp] = run(outcomes_of(Networking::start(settings, workers.get_executor(), console)));
    EXPECT_EQ(console.out(), "Networking created\n");
    ASSERT_FALSE(tcp.is_success());
    EXPECT_EQ(tcp.error().message(),
              "connect TCP tunnel 127.0.0.1:" + std::to_string(settings->tcp_tunnel_port));
    ASSERT_FALSE(udp.is_success());
    EXPECT_EQ(udp.error().message(),
              "connect UDP tunnel 127.0.0.1:" + std::to_string(settings->udp_tunnel_port));
    udp::socket bridge(ctx_, {asio::ip::address_v4::any(), settings->bridge_port});
    EXPECT_TRUE(bridge.is_open()) << "nothing was bound";
}

TEST(DescribeFailure, NamesTheKindCodeAndMessage)
{
    struct Case {
        boost::system::error_code error;
        std::string expected;
    };
    for (const auto& [error, expected] : {
             Case{asio::error::connection_reset,
                  described(asio::error::connection_reset, "connection reset")},
             Case{asio::error::message_size, described(asio::error::message_size, "message too long")},
             Case{asio::error::operation_not_supported,
                  described(asio::error::operation_not_supported, "other")},
             Case{asio::error::eof, "unexpected end of file (End of file)"},
         }) {
        EXPECT_EQ(describe_failure(error), expected);
    }
}

}  // namespace
}  // namespace sc2v
