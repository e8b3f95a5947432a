#include "network/networking.hpp"

#include "common/console.hpp"

namespace sc2v {

namespace {
boost::asio::awaitable<Result<void>> not_built(SharedSettings) { co_return fail("the network relay is not built yet"); }
}  // namespace

Networking Networking::start(SharedSettings settings, boost::asio::any_io_executor workers)
{
    print("Networking created\n");
    auto tcp = spawn_task(workers, not_built(settings));
    auto udp = spawn_task(workers, not_built(std::move(settings)));
    return Networking{std::move(tcp), std::move(udp)};
}

}  // namespace sc2v
