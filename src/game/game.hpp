#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "config/settings.hpp"
#include "platform/console.hpp"
#include "platform/process.hpp"

namespace sc2v {

// The game launcher: starts StarCraft II with its API switched on and ends it at the end.
// Dropping a `Game` leaves a started game running; `stop_game` ends it, and so does the
// program's end, however the program ends (see `start_process`). The record of the last game
// notes the game's command line and working folder, whether it started, and how it ended. It
// prints on `console`, which must outlive it.
class Game {
public:
    Game(SharedSettings settings, ConsoleOutput& console) : settings_(std::move(settings)), console_(console)
    {
    }

    // Prints "Starting StarCraft II..." and starts the game process; completes without waiting
    // for the game to come up. When the process cannot be started, yields the platform's error
    // under "failed to start StarCraft II ({the executable's path})", and then keeps nothing.
    // A process kept earlier is forgotten, not ended.
    boost::asio::awaitable<Result<void>> launch_game();

    // Completes once the game process kept has exited by itself, telling how, and leaves it
    // kept for `stop_game`; only while a process is kept. A terminal cancellation ends the
    // wait early, yielding nothing.
    boost::asio::awaitable<std::optional<ProcessEnd>> wait_for_exit() const;

    // Terminates the game process, if one runs, and waits for it to exit without blocking a
    // thread; the record says whether the program stopped it or it had ended by itself, and
    // how. Never fails; afterwards no process is kept.
    boost::asio::awaitable<void> stop_game();

    // The process id of the game process kept, if there is one. A seam for the tests, which
    // watch the process itself; the program has no use for it.
    std::optional<long> child_id() const { return child_ ? std::optional(child_->id()) : std::nullopt; }

private:
    SharedSettings settings_;
    ConsoleOutput& console_;
    std::optional<ChildProcess> child_;
};

// Ends at once every game process started and not yet stopped, without waiting for it, and
// notes it on `console` for the record of the last game: for the program's last moment, when
// the player insists and the program ends without its clean-up. Safe from any thread, while a
// `Game` is in use.
void kill_games_at_once(ConsoleOutput& console) noexcept;

// How the game process ended, as the record of the last game says it: "Game stopped by the
// program", "Game had exited by itself, with status 3" (a Windows status code as "0xC0000005"),
// ...
std::string game_end_text(const ProcessEnd& end);

}  // namespace sc2v
