#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/error.hpp"
#include "runtime/io.hpp"

// Reaching peers: resolving a host, connecting to it, binding to it.
namespace sc2v {

// The addresses that `host` stands for, in the resolver's order. Numeric text is used
// directly; other text is looked up without blocking the caller's thread. Yields the
// resolver's error when the lookup fails.
boost::asio::awaitable<Result<std::vector<boost::asio::ip::address>>> resolve_host(std::string host);

// "host:port", as the relay's messages show an address.
std::string host_port(const std::string& host, std::uint16_t port);

// Switches Nagle's algorithm off on `socket`, so that small chunks leave at once.
Result<void> set_no_delay(TcpSocket& socket);

// A TCP connection to `host`:`port`, made on the caller's executor. The addresses of `host`
// are tried in order and the first connection made is used; otherwise the last attempt's
// error is the result ("could not resolve to any address" when there was no address).
boost::asio::awaitable<Result<TcpSocket>> connect_to(std::string host, std::uint16_t port);

// A connection to one of the match server's tunnels at `host`:`port`, with TCP_NODELAY set.
// A failed connection is the error under "connect {label} tunnel {host}:{port}".
boost::asio::awaitable<Result<TcpSocket>> connect_tunnel(std::string host, std::uint16_t port,
                                                         std::string label);

// A UDP socket on the caller's executor bound to `host`:`port`, the addresses of `host`
// tried as `connect_to` tries them.
boost::asio::awaitable<Result<UdpSocket>> bind_udp(std::string host, std::uint16_t port);

}  // namespace sc2v
