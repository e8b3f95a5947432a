#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/io.hpp"

namespace sc2v::sim_common {

// Opens `acceptor` for `endpoint`, reusing the address, binds it and makes it listen with room
// for `backlog` connections waiting. Yields the first step's error, if one failed.
boost::system::error_code listen(TcpAcceptor& acceptor, const boost::asio::ip::tcp::endpoint& endpoint,
                                 int backlog = boost::asio::socket_base::max_listen_connections);

// An acceptor on `executor` listening on `address`:`port` (0 picks a free port), or why there
// is none: "cannot listen on ADDRESS:PORT: REASON".
std::expected<TcpAcceptor, std::string> listen_on(const boost::asio::any_io_executor& executor,
                                                  const boost::asio::ip::address& address,
                                                  std::uint16_t port);

}  // namespace sc2v::sim_common
