#include <gtest/gtest.h>

#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include "network/tcp_tunnel.hpp"
#include "support/peers.hpp"
#include "support/platform.hpp"

namespace sc2v {
namespace {

using namespace test;

struct TcpTunnel : RelayFixture {
    tcp::acceptor server{ctx_, {loopback, 0}};
    tcp::acceptor game{ctx_, {loopback, 0}};

    SharedSettings settings() const
    {
        return loopback_settings(server.local_endpoint().port(), game.local_endpoint().port(), 0, 0);
    }
    std::string server_text() const { return "127.0.0.1:" + std::to_string(server.local_endpoint().port()); }
    std::string game_text() const { return "127.0.0.1:" + std::to_string(game.local_endpoint().port()); }

    // The game refuses connections until its port listens again (`game.listen()`). The port
    // stays bound meanwhile: closed, it could be taken by another socket, the tunnel's own
    // attempts included (a connection to a free port of the ephemeral range can be given that
    // very port as its own, and meet itself).
    void refuse()
    {
        auto port = game.local_endpoint().port();
        game.close();
        game.open(tcp::v4());
        game.set_option(tcp::acceptor::reuse_address(true));
        game.bind({loopback, port});
    }
};

// Tries a game that is not ready again soon, so that a test sees several attempts quickly.
constexpr LocalGameTiming quick_retry{.pause = std::chrono::milliseconds(20)};

// The match server talks first; the local game opens its port only after refusing the
// tunnel for a while; the early bytes then reach it, in order.
asio::awaitable<void> early_bytes_wait_for_the_game(tcp::acceptor& server, tcp::acceptor& game)
{
    auto [accepted, tunnel] = co_await server.async_accept(use_tuple);
    EXPECT_FALSE(accepted);
    co_await write_text(tunnel, "first,");
    co_await write_text(tunnel, "second");
    co_await pause(10 * quick_retry.pause);

    game.listen();
    auto [joined, local] = co_await game.async_accept(use_tuple);
    EXPECT_FALSE(joined);
    EXPECT_EQ(co_await read_exactly(local, 12), "first,second");
    co_await write_text(local, "from the game");
    EXPECT_EQ(co_await read_exactly(tunnel, 13), "from the game");
}

TEST_F(TcpTunnel, DeliversEarlyServerBytesOnceTheRefusingGameAccepts)
{
    auto refused = settings();
    refuse();
    auto& console = new_console();
    auto handle = spawn_task(workers.get_executor(),
                             tcp_tunnel(refused, console, std::make_shared<Traffic>(), quick_retry));
    run(early_bytes_wait_for_the_game(server, game));
    // Closing the connections at the end may have let "TCP tunnel disconnected" follow.
    EXPECT_TRUE(console.out().starts_with("TCP tunnel connected (" + server_text() +
                                          ")\nLocal game connected (" + game_text() + ")\n"))
        << console.out();
}

// One side half-closes; the other direction keeps flowing; the relay ends only when the
// other side has ended too.
asio::awaitable<void> half_close(tcp::acceptor& server, tcp::acceptor& game, bool game_first,
                                 const TaskHandle& handle)
{
    auto [e1, tunnel] = co_await server.async_accept(use_tuple);
    auto [e2, local] = co_await game.async_accept(use_tuple);
    auto& first = game_first ? local : tunnel;
    auto& second = game_first ? tunnel : local;

    first.shutdown(tcp::socket::shutdown_send);
    EXPECT_TRUE(co_await at_end_of_stream(second));
    co_await write_text(second, "still flowing");
    EXPECT_EQ(co_await read_exactly(first, 13), "still flowing");
    co_await pause(std::chrono::milliseconds(100));
    EXPECT_FALSE(handle.done());

    second.shutdown(tcp::socket::shutdown_send);
    EXPECT_TRUE(co_await at_end_of_stream(first));
    auto outcome = co_await outcome_of(handle);
    EXPECT_TRUE(outcome.is_success());
}

TEST_F(TcpTunnel, PassesEachHalfCloseOnAndSucceedsWhenBothEnded)
{
    for (bool game_first : {true, false}) {
        SCOPED_TRACE(game_first ? "the game ends first" : "the server ends first");
        auto& console = new_console();
        auto handle = spawn_task(workers.get_executor(), tcp_tunnel(settings(), console));
        run(half_close(server, game, game_first, handle));
        EXPECT_EQ(console.out(), "TCP tunnel connected (" + server_text() + ")\nLocal game connected (" +
                                     game_text() + ")\nTCP tunnel disconnected\n");
    }
}

std::string pattern(std::size_t size, unsigned seed)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + seed + i / 251) & 0xff);
    return data;
}

asio::awaitable<void> send_and_close(tcp::socket& socket, const std::string& data)
{
    co_await write_text(socket, data);
    socket.shutdown(tcp::socket::shutdown_send);
}

asio::awaitable<void> receive_all(tcp::socket& socket, const std::string& expected)
{
    EXPECT_TRUE(co_await read_exactly(socket, expected.size()) == expected);
    EXPECT_TRUE(co_await at_end_of_stream(socket));
}

// Megabytes in both directions at once fill the sockets' buffers, so that reads and writes
// alternate between going through at once and waiting, in both directions together.
asio::awaitable<void> bulk_both_ways(tcp::acceptor& server, tcp::acceptor& game)
{
    auto [e1, tunnel] = co_await server.async_accept(use_tuple);
    auto [e2, local] = co_await game.async_accept(use_tuple);
    auto up = pattern(8 << 20, 1);
    auto down = pattern(8 << 20, 2);
    auto executor = co_await asio::this_coro::executor;
    co_await asio::experimental::make_parallel_group(
        asio::co_spawn(executor, send_and_close(local, up), asio::deferred),
        asio::co_spawn(executor, receive_all(tunnel, up), asio::deferred),
        asio::co_spawn(executor, send_and_close(tunnel, down), asio::deferred),
        asio::co_spawn(executor, receive_all(local, down), asio::deferred))
        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
}

TEST_F(TcpTunnel, CarriesBulkDataBothWaysAtOnceUnchangedAndCountsIt)
{
    auto& console = new_console();
    auto traffic = std::make_shared<Traffic>();
    auto handle = spawn_task(workers.get_executor(), tcp_tunnel(settings(), console, traffic));
    run(bulk_both_ways(server, game));
    auto outcome = run(outcome_of(handle));
    EXPECT_TRUE(outcome.is_success());
    EXPECT_EQ(traffic->snapshot(), (TrafficCounts{.tcp_up_bytes = 8 << 20, .tcp_down_bytes = 8 << 20}));
}

// Where a peer resets its connection: the game during the relay, or the match server at
// each stage of the tunnel's life.
enum class ResetAt {
    game_during_relay,
    server_before_game,
    server_during_relay,
    server_after_game_ended,
    server_after_it_ended
};

asio::awaitable<TaskOutcome> reset_at(TcpTunnel& t, ResetAt stage, TaskHandle handle)
{
    auto [e1, tunnel] = co_await t.server.async_accept(use_tuple);
    if (stage == ResetAt::server_before_game) {
        // Once the task has its connection and tries the game (a reset before would fail the
        // connection itself): nothing reads the tunnel while the game refuses, and the relay
        // meets the reset first.
        co_await pause(std::chrono::milliseconds(200));
        reset(tunnel);
        co_await pause(std::chrono::milliseconds(200));
        t.game.listen();
    }
    auto [e2, local] = co_await t.game.async_accept(use_tuple);
    switch (stage) {
        case ResetAt::game_during_relay:
        case ResetAt::server_during_relay:
            co_await write_text(local, "ping");
            EXPECT_EQ(co_await read_exactly(tunnel, 4), "ping");
            // The relay's next reads begin before the reset: under Wine, a read started after a
            // reset has arrived may never complete.
            co_await pause(std::chrono::milliseconds(200));
            reset(stage == ResetAt::game_during_relay ? local : tunnel);
            break;
        case ResetAt::server_after_game_ended:
            local.shutdown(tcp::socket::shutdown_send);
            EXPECT_TRUE(co_await at_end_of_stream(tunnel));
            reset(tunnel);
            break;
        case ResetAt::server_after_it_ended:
            tunnel.shutdown(tcp::socket::shutdown_send);
            EXPECT_TRUE(co_await at_end_of_stream(local));
            reset(tunnel);
            // Nothing reads the tunnel any more: the reset shows only when the game's next bytes
            // are written to it, and the half-closed tunnel reports it as a broken pipe.
            co_await pause(std::chrono::milliseconds(200));
            EXPECT_FALSE(handle.done());
            co_await write_text(local, "late");
            break;
        case ResetAt::server_before_game:
            break;
    }
    co_return co_await outcome_of(handle);
}

TEST_F(TcpTunnel, EndsWithTheErrorWhenAPeerResetsAtAnyStage)
{
    struct Case {
        ResetAt stage;
        const char* name;
        boost::system::error_code error;
        std::vector<std::string> notes;  // the record's, before the task's end: which side reset
    };
    const std::vector<std::string> game_reset{"TCP tunnel: the local game reset its connection"};
    const std::vector<std::string> server_reset{"TCP tunnel: the match server reset its connection"};
    auto tunnel_settings = settings();
    std::vector<Case> cases{
        {ResetAt::game_during_relay, "the game during the relay", asio::error::connection_reset, game_reset}};
    // Under Wine, a read of the tunnel may never learn of the match server's reset (Windows
    // itself reports it): the server's resets are checked on Linux only.
    if (!on_windows)
        cases.insert(cases.end(),
                     {
                         {ResetAt::server_before_game, "the server before the game connects",
                          asio::error::connection_reset, server_reset},
                         {ResetAt::server_during_relay, "the server during the relay",
                          asio::error::connection_reset, server_reset},
                         {ResetAt::server_after_game_ended, "the server after the game ended",
                          asio::error::connection_reset, server_reset},
                         {ResetAt::server_after_it_ended, "the server after it ended", write_after_end, {}},
                     });
    for (const auto& [stage, name, error, notes] : cases) {
        SCOPED_TRACE(name);
        auto leaks = leak_check(ctx_, workers);
        if (stage == ResetAt::server_before_game)
            refuse();
        auto& console = new_console();
        auto handle = spawn_task(workers.get_executor(), tcp_tunnel(tunnel_settings, console));
        auto outcome = run(reset_at(*this, stage, handle));
        EXPECT_EQ(console.notes(), notes);
        ASSERT_FALSE(outcome.is_success());
        ASSERT_FALSE(outcome.is_abnormal());
        EXPECT_EQ(outcome.error().code(), std::error_code(error));
        EXPECT_TRUE(outcome.error().causes().empty());
        EXPECT_EQ(console.out(), "TCP tunnel connected (" + server_text() + ")\nLocal game connected (" +
                                     game_text() + ")\n");
        leaks.expect_released();
    }
}

TEST_F(TcpTunnel, FailsWithContextWhenTheServerCannotBeReached)
{
    struct Case {
        std::string host;
        std::string cause;
    };
    auto port = free_tcp_port();
    for (const auto& [host, cause] :
         {Case{"127.0.0.1", "Connection refused"}, Case{"nonexistent.invalid", ""}}) {
        SCOPED_TRACE(host);
        auto changed = *settings();
        changed.server_host = host;
        changed.tcp_tunnel_port = port;
        auto& console = new_console();
        auto outcome = run(outcome_of(spawn_task(
            workers.get_executor(), tcp_tunnel(std::make_shared<const Settings>(changed), console))));
        ASSERT_FALSE(outcome.is_success());
        EXPECT_EQ(outcome.error().message(), "connect TCP tunnel " + host + ":" + std::to_string(port));
        ASSERT_EQ(outcome.error().causes().size(), 1u);
        if (!cause.empty()) {
            EXPECT_EQ(outcome.error().causes()[0], cause);
        }
        EXPECT_EQ(console.out(), "");
    }
}

TEST_F(TcpTunnel, GivesUpOnTheGameForFailuresOtherThanRefusal)
{
    auto changed = *settings();
    changed.local_host = "nonexistent.invalid";
    auto& console = new_console();
    auto handle =
        spawn_task(workers.get_executor(), tcp_tunnel(std::make_shared<const Settings>(changed), console));
    auto outcome = run(outcome_of(handle));
    ASSERT_FALSE(outcome.is_success());
    EXPECT_EQ(outcome.error().message(),
              "connect local game nonexistent.invalid:" + std::to_string(changed.local_game_port));
    EXPECT_EQ(console.out(), "TCP tunnel connected (" + server_text() + ")\n");
}

TEST(GameNotReady, CoversRefusedAndResetOnly)
{
    auto code = [](auto error) { return std::error_code(boost::system::error_code(error)); };
    EXPECT_TRUE(game_not_ready(code(asio::error::connection_refused)));
    EXPECT_TRUE(game_not_ready(code(asio::error::connection_reset)));
    EXPECT_FALSE(game_not_ready(code(asio::error::connection_aborted)));
    EXPECT_FALSE(game_not_ready(code(asio::error::timed_out)));
    if (on_windows) {
        // The Windows Sockets errors of a refused and a reset connection, as the sockets report them.
        auto system = [](int value) {
            return std::error_code(boost::system::error_code(value, boost::system::system_category()));
        };
        EXPECT_TRUE(game_not_ready(system(10061)));
        EXPECT_TRUE(game_not_ready(system(10054)));
    }
}

}  // namespace
}  // namespace sc2v
