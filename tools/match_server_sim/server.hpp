#pragma once

#include <boost/asio/awaitable.hpp>
#include "runtime/io.hpp"

#include "log.hpp"
#include "options.hpp"

namespace sc2v::match_server_sim {

// Serves one connection on each tunnel's acceptor (closing the acceptor once it has one) with
// its plan from `options`: the early bytes, then the echo until the client ends or the
// connection fails, beside the tunnel's misbehaviour. Yields the exit status: 0 once both
// connections have ended, 2 when `options.max_seconds` passed first.
boost::asio::awaitable<int> serve(TcpAcceptor tcp_acceptor, TcpAcceptor udp_acceptor, const Options& options,
                                  Log& log);

}  // namespace sc2v::match_server_sim
