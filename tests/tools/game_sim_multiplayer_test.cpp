#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <sstream>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "client/sc2_client.hpp"
#include "harness/programs.hpp"
#include "sim_common/hex.hpp"
#include "support/coro.hpp"
#include "support/coro_test.hpp"
#include "support/ports.hpp"
#include "support/program.hpp"
#include "support/scripted_console.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using sc2v::use_tuple;
using sc2v::sim_common::hex;
using sc2v::test::pause;

namespace sc2v {
namespace {

// What the relay's side saw of the game's multiplayer traffic.
struct RelaySide {
    std::string greeting;        // the game's first stream bytes
    std::string first_datagram;  // the game's first datagram
    bool join_pending_when_answered = false;
    std::string later_stream;    // stream bytes after the join
    std::string later_datagram;  // a datagram after the join
    bool stream_ended = false;   // the game answered our end of the stream with its own
};

// The next bytes of the game's stream and its next datagram, with the datagram's sender.
struct GameTraffic {
    std::string stream;
    std::string datagram;
    udp::endpoint sender;
};

asio::awaitable<GameTraffic> receive_from_game(tcp::socket& stream, udp::socket& bridge)
{
    GameTraffic traffic;
    std::array<char, 4096> buffer;
    auto [read_error, n] = co_await stream.async_read_some(asio::buffer(buffer), use_tuple);
    traffic.stream.assign(buffer.data(), read_error ? 0 : n);
    auto [receive_error, m] =
        co_await bridge.async_receive_from(asio::buffer(buffer), traffic.sender, use_tuple);
    traffic.datagram.assign(buffer.data(), receive_error ? 0 : m);
    co_return traffic;
}

// Plays the relay's part while the join is pending: connects to the game's port (retrying
// while it is refused), takes the game's first bytes and first datagram, and answers both
// after a pause, so that a join answered early would be seen.
asio::awaitable<tcp::socket> answer_game(std::uint16_t game_port, udp::socket& bridge, const bool& joined,
                                         RelaySide& seen)
{
    auto executor = co_await asio::this_coro::executor;
    tcp::socket stream(executor);
    for (int attempt = 0; attempt < 200; ++attempt) {
        auto [error] =
            co_await stream.async_connect({asio::ip::make_address_v4("127.0.0.1"), game_port}, use_tuple);
        if (!error)
            break;
        stream.close();
        co_await pause(50ms);
    }
    auto first = co_await receive_from_game(stream, bridge);
    seen.greeting = first.stream;
    seen.first_datagram = first.datagram;

    co_await pause(200ms);
    seen.join_pending_when_answered = !joined;
    co_await asio::async_write(stream, asio::buffer(std::string_view("bot stream hello")), use_tuple);
    co_await bridge.async_send_to(asio::buffer(std::string_view("bot datagram")), first.sender, use_tuple);
    co_return stream;
}

asio::awaitable<Result<void>> join(Sc2Client& client, bool& joined)
{
    auto result = co_await client.join_game();
    joined = true;
    co_return result;
}

// Joins while answering the game, then watches the traffic that goes on and ends the stream.
asio::awaitable<Result<void>> join_and_relay(Sc2Client& client, std::uint16_t game_port, udp::socket& bridge,
                                             RelaySide& seen)
{
    bool joined = false;
    auto [result, stream] = co_await (join(client, joined) && answer_game(game_port, bridge, joined, seen));

    auto later = co_await receive_from_game(stream, bridge);
    seen.later_stream = later.stream;
    seen.later_datagram = later.datagram;

    std::array<char, 4096> buffer;
    stream.shutdown(tcp::socket::shutdown_send);
    for (;;) {
        auto [error, k] = co_await stream.async_read_some(asio::buffer(buffer), use_tuple);
        if (error) {
            seen.stream_ended = error == asio::error::eof;
            break;
        }
    }
    co_return result;
}

// Joins while answering the game, then leaves the game and yields what the game's stream says
// until it ends (bounded by the test), and whether it ended.
asio::awaitable<std::pair<std::string, bool>> join_and_leave(Sc2Client& client, std::uint16_t game_port,
                                                             udp::socket& bridge)
{
    bool joined = false;
    RelaySide seen;
    auto [result, stream] = co_await (join(client, joined) && answer_game(game_port, bridge, joined, seen));
    SC2APIProtocol::Request leave;
    leave.mutable_leave_game();
    auto left = co_await client.send_request(std::move(leave));
    EXPECT_TRUE(left && left->has_leave_game());

    std::string said;
    std::array<char, 4096> buffer;
    for (;;) {
        auto [error, n] = co_await stream.async_read_some(asio::buffer(buffer), use_tuple);
        if (error)
            co_return std::pair(said, error == asio::error::eof);
        said.append(buffer.data(), n);
    }
}

class GameSimMultiplayer : public test::CoroTest {
protected:
    // Starts the simulator in multiplayer mode, recording into `record`, and connects a client
    // whose settings give the game a free port and the bridge `bridge`'s.
    void start(const std::filesystem::path& record)
    {
        sim_.emplace(test::programs::game_sim,
                     std::vector<std::string>{"-listen", "127.0.0.1", "-port", "0", "--multiplayer",
                                              "--record", record.string()});
        std::istringstream listening(sim_->read_line());
        std::string word1, word2;
        std::uint16_t api_port = 0;
        listening >> word1 >> word2 >> api_port;
        ASSERT_NE(api_port, 0);

        settings_ = default_settings();
        settings_.local_host = "127.0.0.1";
        settings_.api_port = api_port;
        settings_.local_game_port = test::free_tcp_port();
        settings_.bridge_port = bridge_.local_endpoint().port();
        client_.emplace(std::make_shared<const Settings>(settings_), console_, ConnectTiming{10s, 100ms});
        ASSERT_TRUE(run(client_->connect())) << console_.out();
    }

    udp::socket bridge_{ctx_, {asio::ip::make_address_v4("127.0.0.1"), 0}};
    Settings settings_;
    test::ScriptedConsole console_;
    std::optional<Sc2Client> client_;
    std::optional<test::BackgroundProgram> sim_;
};

TEST_F(GameSimMultiplayer, TradesStreamBytesAndDatagramsBeforeAnsweringTheJoinAndKeepsThemGoing)
{
    test::TempDir dir;
    auto record = dir.path() / "record.txt";
    ASSERT_NO_FATAL_FAILURE(start(record));

    RelaySide seen;
    auto joined = run(join_and_relay(*client_, settings_.local_game_port, bridge_, seen), 30s);
    ASSERT_TRUE(joined.has_value()) << joined.error().message() << "\n" << console_.out();

    EXPECT_EQ(seen.greeting, "game stream hello");
    EXPECT_EQ(seen.first_datagram, "game hello 1");
    EXPECT_TRUE(seen.join_pending_when_answered);
    EXPECT_TRUE(seen.later_stream.starts_with("tick ")) << seen.later_stream;
    EXPECT_TRUE(seen.later_datagram.starts_with("game ")) << seen.later_datagram;
    EXPECT_TRUE(seen.stream_ended);

    auto lines = test::read_text(record);
    EXPECT_NE(lines.find("multiplayer-tcp-received " + hex("bot stream hello") + "\n"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("multiplayer-udp-received " + hex("bot datagram") + "\n"), std::string::npos)
        << lines;
}

// Leaving is surrendering: the game tells the other side the game is over and ends its stream.
TEST_F(GameSimMultiplayer, LeavingTellsTheOtherSideAndEndsTheStream)
{
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(start(dir.path() / "record.txt"));

    auto [said, ended] = run(join_and_leave(*client_, settings_.local_game_port, bridge_), 30s);
    EXPECT_TRUE(said.ends_with("game over\n")) << said;
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace sc2v
