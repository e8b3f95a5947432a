#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include "config/settings.hpp"
#include "harness/loopback.hpp"
#include "runtime/task.hpp"
#include "support/coro.hpp"
#include "support/coro_test.hpp"
#include "support/platform.hpp"
#include "support/ports.hpp"
#include "support/resources.hpp"
#include "support/scripted_console.hpp"

// Loopback stand-ins for the match server and the local game, and what the relay tests share.
namespace sc2v::test {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

inline const auto loopback = asio::ip::make_address_v4("127.0.0.1");

// What a write meets on a connection whose peer has ended or reset it: a broken pipe on
// Linux, where the reset has been taken by an earlier operation; Windows names the reset.
inline const boost::system::error_code write_after_end =
    on_windows ? asio::error::connection_reset : asio::error::broken_pipe;

// Exactly `count` bytes from `socket`, or what came before the stream ended.
inline asio::awaitable<std::string> read_exactly(tcp::socket& socket, std::size_t count)
{
    std::string data(count, '\0');
    auto [error, n] = co_await asio::async_read(socket, asio::buffer(data), use_tuple);
    data.resize(n);
    co_return data;
}

// True when the next read on `socket` meets the end of the stream.
inline asio::awaitable<bool> at_end_of_stream(tcp::socket& socket)
{
    char byte;
    auto [error, n] = co_await socket.async_read_some(asio::buffer(&byte, 1), use_tuple);
    co_return error == asio::error::eof;
}

inline asio::awaitable<void> write_text(tcp::socket& socket, std::string text)
{
    co_await asio::async_write(socket, asio::buffer(text), use_tuple);
}

inline asio::awaitable<void> send_text(udp::socket& socket, std::uint16_t port, std::string text)
{
    co_await socket.async_send_to(asio::buffer(text), udp::endpoint(loopback, port), use_tuple);
}

// The UDP tunnel's server end, accepted on `server`, once the datagrams of `game` come through
// the bridge on `bridge_port`, which makes `game` the bridge's peer; and how many datagrams
// (of one byte each) came through to get there. Until the bridge listens, the game's datagrams
// are lost; so the game knocks until it is heard, then sends a mark, and everything up to the
// mark is dropped.
inline asio::awaitable<std::pair<tcp::socket, std::size_t>> connect_datagrams(tcp::acceptor& server,
                                                                              udp::socket& game,
                                                                              std::uint16_t bridge_port)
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
    co_return std::pair{std::move(tunnel), 1 + knocks.size()};
}

// One datagram received on `socket` within `timeout`, with its source, or nothing.
struct Datagram {
    std::string payload;
    udp::endpoint source;
};
inline asio::awaitable<std::optional<Datagram>> receive_within(udp::socket& socket,
                                                               std::chrono::milliseconds timeout)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
    timer.async_wait([&socket](boost::system::error_code error) {
        if (!error)
            socket.cancel();
    });
    std::string payload(65536, '\0');
    udp::endpoint source;
    auto [error, n] = co_await socket.async_receive_from(asio::buffer(payload), source, use_tuple);
    timer.cancel();
    if (error)
        co_return std::nullopt;
    payload.resize(n);
    co_return Datagram{std::move(payload), source};
}

// The worker threads that run the relay and the consoles it prints on, beside the fixture's
// context, which runs the test's peers. The workers stop first, which drops whatever relay task
// is still running; then the consoles go, and the context last.
struct RelayFixture : CoroTest {
    std::deque<ScriptedConsole> consoles;
    asio::thread_pool workers{2};

    // A console of its own for the relay a test starts next, to read what that one printed.
    ScriptedConsole& new_console() { return consoles.emplace_back(); }
};

// Closes `socket` with a reset instead of an orderly end.
inline void reset(tcp::socket& socket)
{
    socket.set_option(asio::socket_base::linger(true, 0));
    socket.close();
}

}  // namespace sc2v::test
