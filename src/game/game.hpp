#pragma once

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "config/settings.hpp"
#include "platform/process.hpp"

namespace sc2v {

// The game launcher: starts StarCraft II with its API switched on and ends it at the end.
// Dropping a `Game` leaves a started game running; only `stop_game` ends it.
class Game {
public:
    explicit Game(SharedSettings settings) : settings_(std::move(settings)) {}

    // Prints "Starting StarCraft II..." and starts the game process; completes without waiting
    // for the game to come up. Yields the platform's error, unchanged, when the process cannot
    // be started, and then records nothing. A process recorded earlier is forgotten, not ended.
    boost::asio::awaitable<Result<void>> launch_game();

    // Terminates the game process, if one runs, and waits for it to exit without blocking a
    // thread. Never fails; afterwards no process is recorded.
    boost::asio::awaitable<void> stop_game();

    // The process id of the recorded game process, if there is one.
    std::optional<long> child_id() const { return child_ ? std::optional(child_->id()) : std::nullopt; }

private:
    SharedSettings settings_;
    std::optional<ChildProcess> child_;
};

}  // namespace sc2v
