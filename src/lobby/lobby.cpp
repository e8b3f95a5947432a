#include "lobby/lobby.hpp"

#include "lobby/installation.hpp"
#include "lobby/map.hpp"

namespace sc2v {

boost::asio::awaitable<Result<void>> prepare_lobby(Settings& settings, boost::asio::any_io_executor blocking)
{
    auto path = resolve_sc2_path(settings.sc2_path);
    if (!path)
        co_return fail(std::move(path.error()));
    settings.sc2_path = std::move(*path);
    check_game_version(settings);
    if (auto map = co_await ensure_map(settings.sc2_path, settings.map_name, std::move(blocking)); !map)
        co_return map;
    co_return select_race(settings);
}

}  // namespace sc2v
