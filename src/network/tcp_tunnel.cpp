#include "network/tcp_tunnel.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/console.hpp"
#include "network/address.hpp"
#include "network/relay.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace sc2v {

bool game_not_ready(const std::error_code& code)
{
    return code == std::error_code(boost::system::error_code(asio::error::connection_refused)) ||
           code == std::error_code(boost::system::error_code(asio::error::connection_reset));
}

namespace {

// The state of one direction's operation in the relay loop.
struct Pending {
    struct Done {
        boost::system::error_code error;
        std::size_t count = 0;
    };
    bool in_flight = false;
    std::optional<Done> done;
};

// Completion handler of a relay operation: records how it ended and wakes the loop.
struct Record {
    Pending* pending;
    asio::steady_timer* wake;
    void operator()(boost::system::error_code error, std::size_t count) const
    {
        pending->done = Pending::Done{error, count};
        wake->cancel();
    }
};

}  // namespace

asio::awaitable<Result<tcp::socket>> connect_local_game(SharedSettings settings)
{
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (;;) {
        auto local = co_await connect_to(settings->local_host, settings->local_game_port);
        if (local) {
            if (auto set = set_no_delay(*local); !set)
                co_return std::unexpected(std::move(set.error()));
            print("Local game connected (" + host_port(settings->local_host, settings->local_game_port) +
                  ")\n");
            co_return local;
        }
        if (!game_not_ready(local.error().code()))
            co_return fail(std::move(local.error())
                               .context("connect local game " +
                                        host_port(settings->local_host, settings->local_game_port)));
        pause.expires_after(std::chrono::seconds(1));
        co_await pause.async_wait(use_tuple);
    }
}

asio::awaitable<Result<void>> relay_streams(tcp::socket& local, tcp::socket& tunnel)
{
    auto executor = co_await asio::this_coro::executor;
    std::vector<std::byte> up_buffer(relay_buffer_size);
    std::vector<std::byte> down_buffer(relay_buffer_size);
    Relay relay(up_buffer, down_buffer);
    std::array<Pending, 2> pending;
    // Every operation completes into `pending` and cancels this wait, so that the loop
    // alone decides in which order finished operations are served.
    asio::steady_timer wake(executor, asio::steady_timer::time_point::max());
    auto reading_side = [&](Relay::Side side) -> tcp::socket& { return side == Relay::up ? local : tunnel; };
    auto writing_side = [&](Relay::Side side) -> tcp::socket& { return side == Relay::up ? tunnel : local; };
    auto any_done = [&] { return pending[Relay::up].done || pending[Relay::down].done; };
    auto any_in_flight = [&] { return pending[Relay::up].in_flight || pending[Relay::down].in_flight; };
    // Each read and write is first tried at once, and waited for only when the socket is not
    // ready: a chunk then goes through without a trip through the scheduler.
    boost::system::error_code ignored;
    local.non_blocking(true, ignored);
    tunnel.non_blocking(true, ignored);
    constexpr int turns_before_yielding = 64;
    int turns_without_waiting = 0;

    Result<void> outcome;
    while (outcome && !relay.finished()) {
        for (auto side : Relay::service_order) {
            if (pending[side].in_flight)
                continue;
            auto step = relay[side].next();
            auto record = asio::bind_executor(executor, Record{&pending[side], &wake});
            boost::system::error_code error;
            if (auto* read = std::get_if<RelayDirection::Read>(&step)) {
                auto count = reading_side(side).read_some(asio::buffer(read->into), error);
                if (error != asio::error::would_block) {
                    pending[side].done = Pending::Done{error, count};
                    continue;
                }
                pending[side].in_flight = true;
                reading_side(side).async_read_some(asio::buffer(read->into), record);
            } else if (auto* write = std::get_if<RelayDirection::Write>(&step)) {
                auto count = writing_side(side).write_some(asio::buffer(write->from), error);
                if (error != asio::error::would_block) {
                    pending[side].done = Pending::Done{error, count};
                    continue;
                }
                pending[side].in_flight = true;
                writing_side(side).async_write_some(asio::buffer(write->from), record);
            } else if (std::holds_alternative<RelayDirection::Shutdown>(step)) {
                writing_side(side).shutdown(tcp::socket::shutdown_send, error);
                if (error) {
                    outcome = fail(error);
                    break;
                }
                relay[side].shutdown_done();
            }
        }
        if (!outcome || relay.finished())
            break;
        if (!any_done()) {
            co_await wake.async_wait(use_tuple);
            wake.expires_at(asio::steady_timer::time_point::max());
            turns_without_waiting = 0;
        } else if (++turns_without_waiting == turns_before_yielding) {
            // A stream that never runs dry must not keep this thread from other work.
            co_await asio::post(executor, use_tuple);
            turns_without_waiting = 0;
        }
        for (auto side : Relay::service_order) {
            auto done = std::exchange(pending[side].done, std::nullopt);
            if (!done)
                continue;
            pending[side].in_flight = false;
            auto& direction = relay[side];
            bool was_read = std::holds_alternative<RelayDirection::Read>(direction.next());
            if (was_read && done->error == asio::error::eof) {
                direction.read_done(0);
            } else if (done->error) {
                outcome = fail(done->error);
                break;
            } else if (was_read) {
                direction.read_done(done->count);
            } else if (auto written = direction.write_done(done->count); !written) {
                outcome = std::move(written);
                break;
            }
        }
    }

    if (any_in_flight()) {
        // The relay failed: abandon the other direction, and wait for its operation to
        // come back before the buffers and the records it refers to go away.
        local.cancel(ignored);
        tunnel.cancel(ignored);
        for (;;) {
            for (auto& each : pending)
                if (std::exchange(each.done, std::nullopt))
                    each.in_flight = false;
            if (!any_in_flight())
                break;
            co_await wake.async_wait(use_tuple);
            wake.expires_at(asio::steady_timer::time_point::max());
        }
    }
    co_return outcome;
}

asio::awaitable<Result<void>> tcp_tunnel(SharedSettings settings)
{
    auto tunnel = co_await connect_tunnel(settings->server_host, settings->tcp_tunnel_port, "TCP");
    if (!tunnel)
        co_return std::unexpected(std::move(tunnel.error()));
    print("TCP tunnel connected (" + host_port(settings->server_host, settings->tcp_tunnel_port) + ")\n");

    auto local = co_await connect_local_game(settings);
    if (!local)
        co_return std::unexpected(std::move(local.error()));

    auto relayed = co_await relay_streams(*local, *tunnel);
    if (!relayed)
        co_return relayed;
    print("TCP tunnel disconnected\n");
    co_return Result<void>{};
}

}  // namespace sc2v
