#include "network/networking.hpp"

#include "network/task_end.hpp"
#include "network/udp_bridge.hpp"
#include "platform/console.hpp"

namespace sc2v {

Networking Networking::start(SharedSettings settings, boost::asio::any_io_executor workers,
                             ConsoleOutput& console, LocalGameTiming timing)
{
    console.print("Networking created\n");
    auto traffic = std::make_shared<Traffic>();
    // Each task's end goes into the record as it happens, whether or not the lifecycle reads it.
    auto tcp = spawn_task(workers, with_end_noted(console, "TCP tunnel",
                                                  "the game and the match server both ended their streams",
                                                  sc2v::tcp_tunnel(settings, console, traffic, timing)));
    auto udp = spawn_task(workers, with_end_noted(console, "UDP bridge", "without an error",
                                                  sc2v::udp_bridge(std::move(settings), console, traffic)));
    return Networking{std::move(tcp), std::move(udp), std::move(traffic)};
}

}  // namespace sc2v
