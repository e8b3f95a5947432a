#include "lobby/lobby.hpp"

#include "lobby/map.hpp"

namespace sc2v {

boost::asio::awaitable<Result<std::optional<MissingGameBuild>>> prepare_lobby(
    Console& console, Settings& settings, boost::asio::any_io_executor blocking, InstallationHints hints)
{
    auto path = resolve_sc2_path(console, settings.sc2_path, hints);
    if (!path)
        co_return fail(std::move(path.error()));
    settings.sc2_path = std::move(*path);
    if (auto missing = check_game_version(console, settings))
        co_return std::move(missing);
    if (auto map = co_await ensure_map(console, settings.sc2_path, settings.map_name, std::move(blocking));
        !map)
        co_return fail(std::move(map.error()));
    if (auto race = select_race(console, settings); !race)
        co_return fail(std::move(race.error()));
    co_return std::nullopt;
}

}  // namespace sc2v
