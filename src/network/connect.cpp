#include "network/connect.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "network/connect_platform.hpp"
#include "runtime/io.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

namespace sc2v {

namespace {

// The error for a host text that stands for no address at all.
Error no_address_error()
{
    return Error("could not resolve to any address");
}

asio::awaitable<Result<TcpSocket>> connect_one(tcp::endpoint endpoint)
{
    TcpSocket socket(co_await asio::this_coro::executor);
    auto [error] = co_await socket.async_connect(endpoint);
    if (error)
        co_return fail(error);
    co_return socket;
}

asio::awaitable<Result<UdpSocket>> bind_one(udp::endpoint endpoint)
{
    UdpSocket socket(co_await asio::this_coro::executor);
    boost::system::error_code error;
    socket.open(endpoint.protocol(), error);
    if (!error)
        socket.bind(endpoint, error);
    if (error)
        co_return fail(error);
    ignore_unreachable_reports(socket);
    co_return socket;
}

// Tries `attempt` on each address of `host` in order: the first success, else the last error.
template <typename Socket, typename Attempt>
asio::awaitable<Result<Socket>> first_success(std::string host, std::uint16_t port, Attempt attempt)
{
    auto addresses = co_await resolve_host(std::move(host));
    if (!addresses)
        co_return fail(std::move(addresses.error()));
    Result<Socket> last = fail(no_address_error());
    for (const auto& address : *addresses) {
        last = co_await attempt({address, port});
        if (last)
            break;
    }
    co_return last;
}

}  // namespace

asio::awaitable<Result<std::vector<asio::ip::address>>> resolve_host(std::string host)
{
    boost::system::error_code not_numeric;
    auto numeric = asio::ip::make_address(host, not_numeric);
    if (!not_numeric)
        co_return std::vector{numeric};

    TcpResolver resolver(co_await asio::this_coro::executor);
    auto [error, results] = co_await resolver.async_resolve(host, "");
    if (error)
        co_return fail(error);
    std::vector<asio::ip::address> addresses;
    for (const auto& entry : results)
        addresses.push_back(entry.endpoint().address());
    co_return addresses;
}

std::string host_port(const std::string& host, std::uint16_t port)
{
    return host + ":" + std::to_string(port);
}

Result<void> set_no_delay(TcpSocket& socket)
{
    boost::system::error_code error;
    socket.set_option(tcp::no_delay(true), error);
    if (error)
        return fail(error);
    return {};
}

asio::awaitable<Result<TcpSocket>> connect_to(std::string host, std::uint16_t port)
{
    co_return co_await first_success<TcpSocket>(std::move(host), port, connect_one);
}

asio::awaitable<Result<TcpSocket>> connect_tunnel(std::string host, std::uint16_t port, std::string label)
{
    auto tunnel = co_await connect_to(host, port);
    if (!tunnel)
        co_return fail(
            std::move(tunnel.error()).context("connect " + label + " tunnel " + host_port(host, port)));
    if (auto set = set_no_delay(*tunnel); !set)
        co_return fail(std::move(set.error()));
    co_return tunnel;
}

asio::awaitable<Result<UdpSocket>> bind_udp(std::string host, std::uint16_t port)
{
    co_return co_await first_success<UdpSocket>(std::move(host), port, bind_one);
}

}  // namespace sc2v
