#include "multiplayer.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "runtime/io.hpp"
#include "runtime/pause.hpp"
#include "sim_common/listen.hpp"

namespace sc2v::game_sim {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto tick = std::chrono::milliseconds(100);

// Accepts the stream's connection, greets the peer and waits for the first bytes it sends.
asio::awaitable<std::optional<TcpSocket>> exchange_stream(TcpAcceptor& acceptor, Recorder& recorder)
{
    auto [accept_error, stream] = co_await acceptor.async_accept();
    if (accept_error) {
        recorder.line("multiplayer", "tcp accept failed: " + accept_error.message(), false);
        co_return std::nullopt;
    }
    boost::system::error_code ignored;
    stream.set_option(tcp::no_delay(true), ignored);
    recorder.line("multiplayer", "tcp connected", false);
    std::string_view greeting = "game stream hello";
    auto [write_error, written] = co_await asio::async_write(stream, asio::buffer(greeting));
    std::array<char, 4096> buffer;
    auto [read_error, n] = co_await stream.async_read_some(asio::buffer(buffer));
    if (write_error || read_error) {
        recorder.line("multiplayer",
                      "tcp exchange failed: " + (write_error ? write_error : read_error).message(), false);
        co_return std::nullopt;
    }
    recorder.line("multiplayer-tcp-received", std::string_view(buffer.data(), n), true);
    co_return std::move(stream);
}

// Waits until cancelled: what a sender does once it has sent all it was to send.
asio::awaitable<void> stay_quiet()
{
    co_await pause(std::chrono::hours(24));
}

// Sends a numbered datagram to `bridge` every 100 ms, without end or `rounds` times, until the
// player has left.
asio::awaitable<void> send_datagrams(UdpSocket& datagrams, udp::endpoint bridge, std::string prefix,
                                     const MatchFlags& match, std::optional<int> rounds = std::nullopt)
{
    for (int count = 1; (!rounds || count <= *rounds) && !match.left; ++count) {
        auto payload = prefix + " " + std::to_string(count);
        auto [error, n] = co_await datagrams.async_send_to(asio::buffer(payload), bridge);
        if (error && error != asio::error::connection_refused)
            co_return;
        co_await pause(tick);
    }
    co_await stay_quiet();
}

// Receives datagrams and records them; with `once`, completes after the first.
asio::awaitable<void> receive_datagrams(UdpSocket& datagrams, Recorder& recorder, bool once)
{
    std::array<char, 65536> buffer;
    for (;;) {
        udp::endpoint sender;
        auto [error, n] = co_await datagrams.async_receive_from(asio::buffer(buffer), sender);
        if (error == asio::error::connection_refused)
            continue;  // an earlier datagram found no bridge yet
        if (error) {
            recorder.line("multiplayer", "udp receive failed: " + error.message(), false);
            co_return;
        }
        recorder.line("multiplayer-udp-received", std::string_view(buffer.data(), n), true);
        if (once)
            co_return;
    }
}

// Writes a few numbered bytes every 100 ms until a write fails, or `rounds` times, and
// "game over" once, as soon as the game is over or the player has left; completes once that is
// written after the player has left.
asio::awaitable<void> send_stream_ticks(TcpSocket& stream, std::optional<int> rounds, const MatchFlags& match)
{
    bool told = false;
    for (int count = 1;; ++count) {
        if (told && match.left)
            co_return;
        std::string payload;
        if ((match.game_over || match.left) && !told) {
            payload = "game over\n";
            told = true;
        } else if (!rounds || count <= *rounds) {
            payload = "tick " + std::to_string(count) + "\n";
        }
        if (!payload.empty()) {
            if (auto [error, n] = co_await asio::async_write(stream, asio::buffer(payload)); error)
                co_return;
        }
        co_await pause(tick);
    }
}

// Records what arrives on the stream until its peer ends it or it fails.
asio::awaitable<void> receive_stream(TcpSocket& stream, Recorder& recorder)
{
    std::array<char, 4096> buffer;
    for (;;) {
        auto [error, n] = co_await stream.async_read_some(asio::buffer(buffer));
        if (error) {
            recorder.line("multiplayer", "tcp ended: " + error.message(), false);
            co_return;
        }
        recorder.line("multiplayer-tcp-received", std::string_view(buffer.data(), n), true);
    }
}

// The stream's traffic after the join; answers the peer's end with a half-close.
asio::awaitable<void> keep_stream(TcpSocket stream, std::optional<int> rounds, Recorder& recorder,
                                  const MatchFlags& match)
{
    co_await (send_stream_ticks(stream, rounds, match) || receive_stream(stream, recorder));
    boost::system::error_code ignored;
    stream.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> keep_datagrams(UdpSocket datagrams, udp::endpoint bridge, std::optional<int> rounds,
                                     Recorder& recorder, const MatchFlags& match)
{
    co_await (send_datagrams(datagrams, bridge, "game datagram", match, rounds) ||
              receive_datagrams(datagrams, recorder, false));
}

}  // namespace

asio::awaitable<void> join_multiplayer(std::string host, std::uint16_t game_port, std::uint16_t bridge_port,
                                       std::optional<int> rounds, std::chrono::milliseconds bound,
                                       Recorder& recorder, const MatchFlags& match)
{
    auto executor = co_await asio::this_coro::executor;
    boost::system::error_code error;
    auto address = asio::ip::make_address(host, error);
    TcpAcceptor acceptor(executor);
    UdpSocket datagrams(executor);
    tcp::endpoint stream_end(address, game_port);
    if (!error)
        error = sim_common::listen(acceptor, stream_end, 1);
    if (!error)
        datagrams.open(address.is_v4() ? udp::v4() : udp::v6(), error);
    if (!error)
        datagrams.bind(udp::endpoint(address, 0), error);
    if (error) {
        recorder.line("multiplayer", "cannot start: " + error.message(), false);
        co_return;
    }
    recorder.line("multiplayer", "listening", false);

    udp::endpoint bridge(address, bridge_port);
    auto exchanged = co_await (
        (exchange_stream(acceptor, recorder) && (send_datagrams(datagrams, bridge, "game hello", match) ||
                                                 receive_datagrams(datagrams, recorder, true))) ||
        pause(bound));
    acceptor.close(error);
    if (exchanged.index() == 1) {
        recorder.line("multiplayer", "exchange timed out", false);
        co_return;
    }
    recorder.line("multiplayer", "exchanged", false);
    auto& [stream, ignored] = std::get<0>(exchanged);
    if (stream)
        asio::co_spawn(executor, keep_stream(std::move(*stream), rounds, recorder, match), asio::detached);
    asio::co_spawn(executor, keep_datagrams(std::move(datagrams), bridge, rounds, recorder, match),
                   asio::detached);
}

}  // namespace sc2v::game_sim
