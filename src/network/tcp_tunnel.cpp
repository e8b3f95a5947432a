#include "network/tcp_tunnel.hpp"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "network/connect.hpp"
#include "network/relay.hpp"
#include "network/task_end.hpp"
#include "platform/console.hpp"
#include "runtime/io.hpp"
#include "runtime/pause.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace sc2v {

bool game_not_ready(const std::error_code& code)
{
    return code == std::error_code(boost::system::error_code(asio::error::connection_refused)) ||
           code == std::error_code(boost::system::error_code(asio::error::connection_reset));
}

namespace {

// Where the relay's operations that had to wait complete: each one wakes the relay's loop.
// One waiting wake-up is enough, so the buffer holds one and a further one is dropped.
using RelayWake = DefaultToken::as_default_on_t<asio::experimental::channel<void(boost::system::error_code)>>;

// Completion handler of a relay operation that had to wait: hands its end to the relay and
// wakes the loop.
struct Completion {
    Relay* relay;
    Relay::Side side;
    RelayWake* wake;
    void operator()(boost::system::error_code error, std::size_t count) const
    {
        relay->complete(side, error, count);
        wake->try_send(boost::system::error_code());
    }
};

// A connection to the local game at `local_host`:`local_game_port`, with TCP_NODELAY set and
// "Local game connected" printed. Tries again after `timing`'s pause while the game refuses or
// resets the connection; any other failure is the error, under "connect local game {host}:{port}".
asio::awaitable<Result<TcpSocket>> connect_local_game(SharedSettings settings, ConsoleOutput& console,
                                                      LocalGameTiming timing)
{
    for (;;) {
        auto local = co_await connect_to(settings->local_host, settings->local_game_port);
        if (local) {
            if (auto set = set_no_delay(*local); !set)
                co_return fail(std::move(set.error()));
            console.print("Local game connected (" +
                          host_port(settings->local_host, settings->local_game_port) + ")\n");
            co_return local;
        }
        if (!game_not_ready(local.error().code()))
            co_return fail(std::move(local.error())
                               .context("connect local game " +
                                        host_port(settings->local_host, settings->local_game_port)));
        co_await pause(timing.pause);
    }
}

}  // namespace

asio::awaitable<Result<void>> relay_streams(TcpSocket& local, TcpSocket& tunnel, Traffic& traffic,
                                            ConsoleOutput& console)
{
    auto executor = co_await asio::this_coro::executor;
    std::vector<std::byte> up_buffer(relay_buffer_size);
    std::vector<std::byte> down_buffer(relay_buffer_size);
    Relay relay(up_buffer, down_buffer);
    RelayWake wake(executor, 1);
    // Operations worth trying at once are tried without waiting; the others wait in the
    // reactor, and their completion goes straight into the relay.
    boost::system::error_code ignored;
    local.non_blocking(true, ignored);
    tunnel.non_blocking(true, ignored);
    // Starts `operation` of `side`; true when it has already completed.
    auto begin = [&](Relay::Side side, const Relay::Operation& operation) {
        auto& reading = side == Relay::up ? local : tunnel;
        auto& writing = side == Relay::up ? tunnel : local;
        auto buffer = asio::buffer(operation.bytes);
        auto completion = asio::bind_executor(executor, Completion{&relay, side, &wake});
        boost::system::error_code error;
        std::size_t count = 0;
        switch (operation.kind) {
            case Relay::Operation::Kind::read:
                if (operation.at_once)
                    count = reading.read_some(buffer, error);
                if (!operation.at_once || error == asio::error::would_block) {
                    reading.async_read_some(buffer, completion);
                    return false;
                }
                break;
            case Relay::Operation::Kind::write:
                count = writing.write_some(buffer, error);
                if (error == asio::error::would_block) {
                    writing.async_write_some(buffer, completion);
                    return false;
                }
                break;
            case Relay::Operation::Kind::shutdown:
                writing.shutdown(TcpSocket::shutdown_send, error);
                break;
        }
        relay.complete(side, error, count);
        return true;
    };

    constexpr int turns_before_yielding = 64;
    int turns_without_waiting = 0;
    for (;;) {
        bool progressed = false;
        for (auto side : Relay::service_order)
            if (auto operation = relay.start(side))
                progressed = begin(side, *operation) || progressed;
        traffic.set_tcp_totals(relay.copied(Relay::up), relay.copied(Relay::down));
        if (relay.ended())
            break;
        if (!progressed) {
            co_await wake.async_receive();
            turns_without_waiting = 0;
        } else if (++turns_without_waiting == turns_before_yielding) {
            // A stream that never runs dry must not keep this thread from other work.
            co_await asio::post(executor, use_tuple);
            turns_without_waiting = 0;
        }
    }

    if (relay.any_in_flight()) {
        // The relay failed: abandon the other direction, and wait for its operation to come
        // back before the buffers and the relay it refers to go away.
        local.cancel(ignored);
        tunnel.cancel(ignored);
        while (relay.any_in_flight())
            co_await wake.async_receive();
    }
    auto outcome = relay.outcome();
    if (auto connection = relay.failed_connection())
        note_reset(console, "TCP tunnel",
                   *connection == Relay::Connection::local ? "the local game" : "the match server",
                   outcome.error());
    co_return outcome;
}

asio::awaitable<Result<void>> tcp_tunnel(SharedSettings settings, ConsoleOutput& console,
                                         std::shared_ptr<Traffic> traffic, LocalGameTiming timing)
{
    auto tunnel = co_await connect_tunnel(settings->server_host, settings->tcp_tunnel_port, "TCP");
    if (!tunnel)
        co_return fail(std::move(tunnel.error()));
    console.print("TCP tunnel connected (" + host_port(settings->server_host, settings->tcp_tunnel_port) +
                  ")\n");

    auto local = co_await connect_local_game(settings, console, timing);
    if (!local)
        co_return fail(std::move(local.error()));

    auto relayed = co_await relay_streams(*local, *tunnel, *traffic, console);
    if (!relayed)
        co_return relayed;
    console.print("TCP tunnel disconnected\n");
    co_return Result<void>{};
}

}  // namespace sc2v
