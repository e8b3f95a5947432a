#include "game/game.hpp"

#include <string>

#include "platform/console.hpp"
#include "platform/text.hpp"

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

std::string game_end_text(const ProcessEnd& end)
{
    switch (end.way) {
        case ProcessEnd::Way::terminated:
            return "Game stopped by the program";
        case ProcessEnd::Way::exited:
            return "Game had exited by itself, with status " + exit_status_text(end.status);
        case ProcessEnd::Way::signalled:
            return "Game had ended by itself, by signal " + std::to_string(end.status);
        case ProcessEnd::Way::unknown:
            break;
    }
    return "Game already gone, its end unknown";
}

void Game::kill_now() noexcept
{
    std::lock_guard lock(child_mutex_);
    if (!child_)
        return;
    kill_at_once(*child_);
    console_.note("Game stopped by the program, at once");
}

std::optional<long> Game::child_id() const
{
    std::lock_guard lock(child_mutex_);
    return child_ ? std::optional(child_->id()) : std::nullopt;
}

asio::awaitable<Result<void>> Game::launch_game()
{
    console_.print("Starting StarCraft II...\n");
    auto start = game_start(*settings_);
    console_.note("Game command line: " + command_line_text(start));
    console_.note("Game working folder: " + path_text(start.working_directory));
    auto child = start_process(start);
    if (!child) {
        auto error = std::move(child.error())
                         .context("failed to start StarCraft II (" + path_text(start.program) + ")");
        console_.note("Game not started: " + render_detailed(error));
        co_return fail(std::move(error));
    }
    console_.note("Game started, process " + std::to_string(child->id()));
    std::lock_guard lock(child_mutex_);
    child_ = std::move(*child);
    co_return Result<void>{};
}

asio::awaitable<std::optional<ProcessEnd>> Game::wait_for_exit() const
{
    co_return co_await sc2v::wait_for_exit(*child_);
}

asio::awaitable<void> Game::stop_game()
{
    std::unique_lock lock(child_mutex_);
    if (!child_)
        co_return;
    auto child = std::move(*child_);
    child_.reset();
    // A game that had exited by itself (crashed, closed by the player) is told so, whatever
    // the termination makes of a process that has gone already.
    auto before = exited_so_far(child);
    lock.unlock();
    auto end = co_await terminate_and_wait(std::move(child));
    if (before && end.way == ProcessEnd::Way::terminated)
        end = *before;
    console_.note(game_end_text(end));
}

}  // namespace sc2v
