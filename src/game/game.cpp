#include "game/game.hpp"

#include <string>

#include "platform/console.hpp"

namespace asio = boost::asio;

namespace sc2v {

namespace {

// The game build's executable, started in the installation's "Support64" folder with its API
// listening on `local_host`:`api_port`.
ProcessStart game_start(const Settings& settings)
{
    return ProcessStart{
        .program = settings.sc2_path / "Versions" / settings.base_version / "SC2_x64.exe",
        .arguments = {"-dataVersion", "B89B5D6FA7CBF6452E721311BFBC6CB2", "-displaymode", "1", "-listen",
                      settings.local_host, "-port", std::to_string(settings.api_port)},
        .working_directory = settings.sc2_path / "Support64",
    };
}

}  // namespace

asio::awaitable<Result<void>> Game::launch_game()
{
    print("Starting StarCraft II...\n");
    auto child = start_process(game_start(*settings_));
    if (!child)
        co_return fail(std::move(child.error()));
    child_ = std::move(*child);
    co_return Result<void>{};
}

asio::awaitable<void> Game::stop_game()
{
    if (!child_)
        co_return;
    auto child = std::move(*child_);
    child_.reset();
    co_await terminate_and_wait(std::move(child));
}

}  // namespace sc2v
