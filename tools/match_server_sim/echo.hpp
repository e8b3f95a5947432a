#pragma once

#include <boost/asio/awaitable.hpp>

#include "log.hpp"
#include "tunnel.hpp"

namespace sc2v::match_server_sim {

// Writes back what arrives on the tunnel, unchanged, noting when the game says "game over", a chunk as one
// read returns it, and logs each chunk. Once the server has ended its side, what arrives is logged and not
// written back. Answers the client's end of stream with a half-close (unless the server's side has ended
// already). Completes when the client has ended its side or the connection fails or is closed.
boost::asio::awaitable<void> echo(Tunnel& tunnel, Log& log);

}  // namespace sc2v::match_server_sim
