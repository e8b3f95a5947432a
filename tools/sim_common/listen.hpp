#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace sc2v::tools {

// Opens `acceptor` for `endpoint`, reusing the address, binds it and makes it listen with room
// for `backlog` connections waiting. Yields the first step's error, if one failed.
boost::system::error_code listen(boost::asio::ip::tcp::acceptor& acceptor,
                                 const boost::asio::ip::tcp::endpoint& endpoint,
                                 int backlog = boost::asio::socket_base::max_listen_connections);

}  // namespace sc2v::tools
