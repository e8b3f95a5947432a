#include "main/game_start.hpp"

#include <array>
#include <exception>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/ports.hpp"

namespace asio = boost::asio;

namespace sc2v {

Result<void> check_game_ports(const Settings& settings)
{
    const std::array ports{LocalPort{settings.api_port, LocalPort::Kind::tcp},
                           LocalPort{settings.local_game_port, LocalPort::Kind::tcp},
                           LocalPort{settings.bridge_port, LocalPort::Kind::udp}};
    return check_ports_free(ports);
}

Error exit_before_api(const ProcessEnd& end)
{
    const std::string before = " before its API answered";
    switch (end.way) {
        case ProcessEnd::Way::exited:
            return Error("StarCraft II exited with status " + exit_status_text(end.status) + before);
        case ProcessEnd::Way::signalled:
            return Error("StarCraft II ended by signal " + std::to_string(end.status) + before);
        case ProcessEnd::Way::terminated:
        case ProcessEnd::Way::unknown:
            break;
    }
    return Error("StarCraft II ended" + before);
}

asio::awaitable<Result<void>> connect_to_game(Sc2Client& client, const Game& game)
{
    auto executor = co_await asio::this_coro::executor;
    // Whichever ends first ends the other. Each one named first (GCC 12 `co_await` temporaries).
    auto connecting = asio::co_spawn(executor, client.connect(), asio::deferred);
    auto watching = asio::co_spawn(executor, game.wait_for_exit(), asio::deferred);
    auto group = asio::experimental::make_parallel_group(std::move(connecting), std::move(watching));
    auto [order, thrown, connected, watch_thrown, end] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    // The connection abandoned for the game's exit has ended as it could; what it says is moot.
    if (order[0] == 1 && end)
        co_return fail(exit_before_api(*end));
    if (thrown)
        std::rethrow_exception(thrown);
    co_return std::move(connected);
}

}  // namespace sc2v
