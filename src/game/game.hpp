#pragma once

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "common/settings.hpp"

namespace sc2v {

// The game launcher: starts StarCraft II with its API switched on and ends it at the end.
class Game {
public:
    explicit Game(SharedSettings settings) : settings_(std::move(settings)) {}

    // Prints "Starting StarCraft II..." and starts the game process; completes without waiting
    // for the game to come up. Yields the platform's error when the process cannot be started.
    boost::asio::awaitable<Result<void>> launch_game();

    // Terminates the game process, if one runs, and waits for it to exit. Never fails.
    boost::asio::awaitable<void> stop_game();

private:
    SharedSettings settings_;
};

}  // namespace sc2v
