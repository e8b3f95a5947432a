#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "config/settings.hpp"
#include "network/tcp_tunnel.hpp"
#include "network/traffic.hpp"
#include "platform/console.hpp"
#include "runtime/task.hpp"

namespace sc2v {

// The network relay's two tasks, carrying the game's multiplayer traffic to the match server,
// and what they have carried so far.
struct Networking {
    TaskHandle tcp_tunnel;
    TaskHandle udp_bridge;
    // Counted by the tasks as they go; readable at any time, also once the tasks have ended.
    std::shared_ptr<const Traffic> traffic;

    // Prints "Networking created" and starts the TCP tunnel and the UDP bridge on `workers`,
    // counting into new traffic counters; the TCP tunnel waits for the local game as `timing`
    // says. Everything prints on `console`, from the workers' threads too, and `console` must
    // outlive the tasks. Does not wait for anything and cannot fail.
    static Networking start(SharedSettings settings, boost::asio::any_io_executor workers,
                            ConsoleOutput& console, LocalGameTiming timing = {});
};

}  // namespace sc2v
