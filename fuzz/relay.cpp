// The TCP tunnel's copy loop between two real loopback connections. The far ends write
// their streams in chunks of any size, pausing for any number of turns between them, then
// half-close; they read with any sizes and pauses. Whatever goes in at one end must come out
// at the other whole and in order, each half-close must be passed on, and the relay must end
// normally once both directions have ended.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "check.hpp"
#include "network/tcp_tunnel.hpp"
#include "runtime/io.hpp"
#include "runtime/use_tuple.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using sc2v::use_tuple;
using sc2v::fuzz::check;

// One read or write of a far end: its size, and how many turns it lets pass afterwards.
struct Op {
    std::size_t size;
    int pauses;
};

// What one far end does: its writes (then a half-close) and its reads (repeated to the end).
struct Script {
    std::vector<Op> writes;
    std::vector<Op> reads;
};

Script read_script(FuzzedDataProvider& input)
{
    // Chunks up to two relay buffers long and more, so that a chunk may fill the relay's buffer.
    constexpr std::size_t largest = 2 * sc2v::relay_buffer_size + 1;
    Script script;
    auto writes = input.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < writes; ++i)
        script.writes.push_back(
            {input.ConsumeIntegralInRange<std::size_t>(0, largest), input.ConsumeIntegralInRange(0, 5)});
    auto reads = input.ConsumeIntegralInRange(1, 4);
    for (int i = 0; i < reads; ++i) {
        // Once the input runs out, reads take all there is rather than a byte at a time.
        script.reads.push_back({largest - input.ConsumeIntegralInRange<std::size_t>(0, largest - 1),
                                input.ConsumeIntegralInRange(0, 5)});
    }
    return script;
}

std::size_t total_size(const std::vector<Op>& ops)
{
    std::size_t total = 0;
    for (auto op : ops)
        total += op.size;
    return total;
}

// A stream that shows any loss, repetition or reordering of its bytes.
std::vector<std::byte> make_stream(std::size_t size, unsigned seed)
{
    std::minstd_rand random(seed);
    std::vector<std::byte> stream(size);
    for (auto& byte : stream)
        byte = static_cast<std::byte>(random() >> 7);
    return stream;
}

asio::awaitable<void> pause_for(int turns)
{
    auto executor = co_await asio::this_coro::executor;
    for (int i = 0; i < turns; ++i)
        co_await asio::post(executor, use_tuple);
}

asio::awaitable<void> write_all(sc2v::TcpSocket& socket, const std::vector<std::byte>& stream,
                                const std::vector<Op>& writes, bool& finished)
{
    std::size_t at = 0;
    for (auto op : writes) {
        auto [error, count] =
            co_await asio::async_write(socket, asio::buffer(stream.data() + at, op.size), use_tuple);
        check(!error && count == op.size, "a far end could not write");
        at += op.size;
        co_await pause_for(op.pauses);
    }
    boost::system::error_code error;
    socket.shutdown(tcp::socket::shutdown_send, error);
    check(!error, "a far end could not half-close");
    finished = true;
}

asio::awaitable<void> read_to_end(sc2v::TcpSocket& socket, std::vector<std::byte>& received,
                                  const std::vector<Op>& reads, bool& ended)
{
    for (std::size_t i = 0;; ++i) {
        auto op = reads[i % reads.size()];
        auto before = received.size();
        received.resize(before + op.size);
        auto [error, count] =
            co_await socket.async_read_some(asio::buffer(received.data() + before, op.size), use_tuple);
        received.resize(before + count);
        if (error == asio::error::eof) {
            ended = true;
            co_return;
        }
        check(!error, "a far end could not read");
        co_await pause_for(op.pauses);
    }
}

// The relay prints nothing, and its notes are for a record of the last game, which nothing here
// keeps.
class Unrecorded final : public sc2v::ConsoleOutput {
public:
    void print(std::string_view) override {}
    void print_error(std::string_view) override {}
    void note(std::string_view) override {}
};

asio::awaitable<void> relay(sc2v::TcpSocket& local, sc2v::TcpSocket& tunnel,
                            std::optional<sc2v::Result<void>>& outcome, sc2v::Traffic& traffic)
{
    Unrecorded console;
    outcome = co_await sc2v::relay_streams(local, tunnel, traffic, console);
}

void rethrow(std::exception_ptr failure)
{
    if (failure)
        std::rethrow_exception(failure);
}

// The context and the listening socket are made once; every input gets fresh connections.
struct Loopback {
    asio::io_context ctx;
    tcp::acceptor acceptor{ctx, {asio::ip::make_address_v4("127.0.0.1"), 0}};

    // A connected pair: the far end and the relay's end.
    std::pair<sc2v::TcpSocket, sc2v::TcpSocket> connect_pair()
    {
        sc2v::TcpSocket far_end(ctx);
        far_end.connect(acceptor.local_endpoint());
        sc2v::TcpSocket near_end(acceptor.accept());
        // As the tunnel sets on its own connections, and without which each small write waits
        // for the peer's delayed acknowledgement.
        far_end.set_option(tcp::no_delay(true));
        near_end.set_option(tcp::no_delay(true));
        return {std::move(far_end), std::move(near_end)};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Loopback loopback;
    FuzzedDataProvider input(data, size);
    // The game's end of the local connection, and the match server's end of the tunnel.
    Script game = read_script(input);
    Script server = read_script(input);
    auto up_stream = make_stream(total_size(game.writes), 1);
    auto down_stream = make_stream(total_size(server.writes), 2);

    auto [game_end, local] = loopback.connect_pair();
    auto [server_end, tunnel] = loopback.connect_pair();
    std::vector<std::byte> at_server;
    std::vector<std::byte> at_game;
    bool game_wrote = false, server_wrote = false, game_ended = false, server_ended = false;
    std::optional<sc2v::Result<void>> outcome;
    sc2v::Traffic traffic;

    auto& ctx = loopback.ctx;
    asio::co_spawn(ctx, relay(local, tunnel, outcome, traffic), rethrow);
    asio::co_spawn(ctx, write_all(game_end, up_stream, game.writes, game_wrote), rethrow);
    asio::co_spawn(ctx, write_all(server_end, down_stream, server.writes, server_wrote), rethrow);
    asio::co_spawn(ctx, read_to_end(game_end, at_game, game.reads, game_ended), rethrow);
    asio::co_spawn(ctx, read_to_end(server_end, at_server, server.reads, server_ended), rethrow);
    ctx.restart();
    // Everything ends long before this unless the relay is stuck.
    ctx.run_for(std::chrono::seconds(20));

    check(outcome.has_value(), "the relay did not end");
    check(outcome->has_value(), "the relay ended with an error");
    check(game_wrote && server_wrote, "a far end could not write everything");
    check(game_ended && server_ended, "a half-close was not passed on");
    check(at_server == up_stream, "the game's stream did not reach the match server as it was sent");
    check(at_game == down_stream, "the match server's stream did not reach the game as it was sent");
    auto counted = traffic.snapshot();
    check(counted.tcp_up_bytes == up_stream.size() && counted.tcp_down_bytes == down_stream.size(),
          "the bytes counted are not those relayed");
    return 0;
}
