#include "network/networking.hpp"

#include "network/udp_bridge.hpp"
#include "platform/console.hpp"

namespace sc2v {

Networking Networking::start(SharedSettings settings, boost::asio::any_io_executor workers,
                             LocalGameTiming timing)
{
    print("Networking created\n");
    auto traffic = std::make_shared<Traffic>();
    auto tcp = spawn_task(workers, sc2v::tcp_tunnel(settings, traffic, timing));
    auto udp = spawn_task(workers, sc2v::udp_bridge(std::move(settings), traffic));
    return Networking{std::move(tcp), std::move(udp), std::move(traffic)};
}

}  // namespace sc2v
