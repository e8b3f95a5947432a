#pragma once

#include <mutex>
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
// program's end, however the program ends (see `start_process`). `kill_now` may be called from
// any thread while the game is in use; everything else is used by one operation at a time. The record of the
// last game notes the game's command line and working folder, whether it started, and how it ended. It prints
// on `console`, which must outlive it.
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

    // Ends the game process kept, if there is one, at once and without waiting for it, and notes
    // it for the record of the last game: for the program's last moment, when the player insists
    // and the program ends without its clean-up. Safe from any thread, while the game is in use.
    void kill_now() noexcept;

    // The process id of the game process kept, if there is one. A seam for the tests, which
    // watch the process itself; the program has no use for it.
    std::optional<long> child_id() const;

private:
    SharedSettings settings_;
    ConsoleOutput& console_;
    // Guards `child_` against `kill_now`: taken wherever `child_` changes, and where another
    // thread may look at it.
    mutable std::mutex child_mutex_;
    std::optional<ChildProcess> child_;
};

// How the game process ended, as the record of the last game says it: "Game stopped by the
// program", "Game had exited by itself, with status 3" (a Windows status code as "0xC0000005"),
// ...
std::string game_end_text(const ProcessEnd& end);

}  // namespace sc2v
