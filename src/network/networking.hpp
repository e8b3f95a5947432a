#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "common/settings.hpp"
#include "common/task.hpp"

namespace sc2v {

// The network relay's two tasks, carrying the game's multiplayer traffic to the match server.
struct Networking {
    TaskHandle tcp_tunnel;
    TaskHandle udp_bridge;

    // Prints "Networking created" and starts the TCP tunnel and the UDP bridge on `workers`.
    // Does not wait for anything and cannot fail.
    static Networking start(SharedSettings settings, boost::asio::any_io_executor workers);
};

}  // namespace sc2v
