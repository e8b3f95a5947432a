#include "network/udp_bridge.hpp"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "network/connect.hpp"
#include "network/relay.hpp"
#include "network/task_end.hpp"
#include "platform/console.hpp"
#include "runtime/io.hpp"
#include "runtime/task.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

namespace sc2v {

namespace {

// Writes all of `bytes`, continuing after partial writes.
asio::awaitable<Result<void>> write_all(TcpSocket& socket, std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        auto [error, count] = co_await socket.async_write_some(asio::buffer(bytes));
        if (error)
            co_return fail(error);
        if (count == 0)
            co_return fail(write_zero_error());
        bytes = bytes.subspan(count);
    }
    co_return Result<void>{};
}

void report_failure(ConsoleOutput& console, const boost::system::error_code& error)
{
    console.print_error("ERROR: " + describe_failure(error) + "\n");
}

}  // namespace

TunnelSender::~TunnelSender()
{
    if (!socket_)
        return;
    boost::system::error_code ignored;
    socket_->shutdown(TcpSocket::shutdown_send, ignored);
}

std::string describe_failure(const boost::system::error_code& error)
{
    namespace errc = boost::system::errc;
    static constexpr std::pair<errc::errc_t, const char*> kinds[] = {
        {errc::connection_reset, "connection reset"},
        {errc::connection_refused, "connection refused"},
        {errc::connection_aborted, "connection aborted"},
        {errc::broken_pipe, "broken pipe"},
        {errc::not_connected, "not connected"},
        {errc::address_in_use, "address in use"},
        {errc::address_not_available, "address not available"},
        {errc::host_unreachable, "host unreachable"},
        {errc::network_unreachable, "network unreachable"},
        {errc::network_down, "network down"},
        {errc::timed_out, "timed out"},
        {errc::message_size, "message too long"},
        {errc::permission_denied, "permission denied"},
        {errc::interrupted, "interrupted"},
        {errc::operation_would_block, "would block"},
        {errc::operation_canceled, "cancelled"},
        {errc::invalid_argument, "invalid input"},
        {errc::no_buffer_space, "out of memory"},
    };
    const char* kind = "other";
    auto condition = error.default_error_condition();
    auto found = std::ranges::find_if(kinds, [&](const auto& entry) {
        return condition == boost::system::error_condition(errc::make_error_condition(entry.first));
    });
    if (found != std::end(kinds))
        kind = found->second;
    else if (error == asio::error::eof)
        kind = "unexpected end of file";
    if (error.category() == boost::system::system_category())
        return std::string(kind) + " (code " + std::to_string(error.value()) + ": " + error.message() + ")";
    return std::string(kind) + " (" + error.message() + ")";
}

asio::awaitable<Result<void>> udp_return(std::shared_ptr<TcpSocket> tunnel,
                                         std::shared_ptr<GamePeer> game_peer,
                                         std::shared_ptr<UdpSocket> bridge, std::shared_ptr<Traffic> traffic,
                                         ConsoleOutput& console)
{
    // The tunnel is a stream: the server's payloads may arrive together, more than a datagram
    // can carry. A read takes no more than one datagram's worth, so that every chunk can be
    // sent; a larger one would fail the send and end the downstream traffic for good.
    std::vector<std::byte> buffer(max_datagram_payload);
    for (;;) {
        auto [read_error, count] = co_await tunnel->async_read_some(asio::buffer(buffer));
        if (read_error == asio::error::eof) {
            console.print("UDP tunnel disconnected\n");
            co_return Result<void>{};
        }
        if (read_error) {
            report_failure(console, read_error);
            note_reset(console, "UDP return", "the match server", Error::from(read_error));
            co_return fail(read_error);
        }
        auto peer = game_peer->load();
        if (!peer)
            continue;
        auto [send_error, sent] = co_await bridge->async_send_to(asio::buffer(buffer.data(), count), *peer);
        if (send_error) {
            report_failure(console, send_error);
            co_return fail(send_error);
        }
        traffic->count_down_datagram(count);
    }
}

asio::awaitable<Result<void>> udp_bridge(SharedSettings settings, ConsoleOutput& console,
                                         std::shared_ptr<Traffic> traffic)
{
    auto connected = co_await connect_tunnel(settings->server_host, settings->udp_tunnel_port, "UDP");
    if (!connected)
        co_return fail(std::move(connected.error()));
    auto tunnel = std::make_shared<TcpSocket>(std::move(*connected));
    console.print("UDP tunnel connected\n");

    auto bound = co_await bind_udp("0.0.0.0", settings->bridge_port);
    if (!bound)
        co_return fail(std::move(bound.error()));
    auto bridge = std::make_shared<UdpSocket>(std::move(*bound));
    boost::system::error_code error;
    auto listening = bridge->local_endpoint(error);
    if (error)
        co_return fail(error);
    console.print("Listening on: " + host_port(listening.address().to_string(), listening.port()) +
                  " UDP bridge\n");

    auto local_addresses = co_await resolve_host(settings->local_host);
    if (!local_addresses)
        co_return fail(
            std::move(local_addresses.error()).context("resolve local host " + settings->local_host));
    auto game_peer = std::make_shared<GamePeer>();
    TunnelSender sender(tunnel);
    // udp_return runs on a strand nested in this task's own: both tasks operate on the
    // tunnel and the bridge socket, and Asio's I/O objects must not see operations started
    // from two threads at once. Neither task blocks, so they still interleave freely.
    // GCC 12 `co_await` temporaries: the executor and the task are named first.
    auto executor = co_await asio::this_coro::executor;
    auto returning = with_end_noted(console, "UDP return", "the match server ended the UDP tunnel",
                                    udp_return(std::move(tunnel), game_peer, bridge, traffic, console));
    spawn_task(executor, std::move(returning));

    std::vector<std::byte> buffer(datagram_buffer_size);
    for (;;) {
        udp::endpoint source;
        auto [receive_error, count] = co_await bridge->async_receive_from(asio::buffer(buffer), source);
        if (receive_error)
            co_return fail(receive_error);
        if (std::ranges::find(*local_addresses, source.address()) == local_addresses->end())
            continue;
        game_peer->store(source);
        auto written = co_await write_all(sender.socket(), std::span(buffer.data(), count));
        if (!written) {
            note_reset(console, "UDP bridge", "the match server", written.error());
            co_return written;
        }
        traffic->count_up_datagram(count);
    }
}

}  // namespace sc2v
