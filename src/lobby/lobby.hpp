#pragma once

#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "config/settings.hpp"
#include "lobby/installation.hpp"
#include "platform/console.hpp"

namespace sc2v {

// The four lobby steps, each only after the one before it succeeded, talking with the player
// on `console`: the installation folder (stored back into `settings`; found without asking
// through `hints` when the configured one is none), the game build, the map file and the race.
// Yields nothing once all four are done, or the missing game build, at which the lobby stops (no
// error: the program's entry tells the player); yields the first step's error unchanged.
// Blocking file work runs on `blocking`.
boost::asio::awaitable<Result<std::optional<MissingGameBuild>>> prepare_lobby(
    Console& console, Settings& settings, boost::asio::any_io_executor blocking,
    InstallationHints hints = installation_hints());

}  // namespace sc2v
