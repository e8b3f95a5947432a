#pragma once

#include <boost/asio/awaitable.hpp>

#include "client/sc2_client.hpp"
#include "common/error.hpp"
#include "config/settings.hpp"
#include "game/game.hpp"
#include "platform/process.hpp"

// What stops a game before it has started: its ports held by another program, and a game that
// exits before its API answers.
namespace sc2v {

// Checks that the ports the game and the relay are to take are free: the game's API
// (`api_port`) and game port (`local_game_port`), TCP, and the UDP bridge's (`bridge_port`).
// Fails as `check_ports_free` does for the first that is held.
Result<void> check_game_ports(const Settings& settings);

// Connects `client` to the game's API, as `connect` does, while it watches the game process that
// `game` keeps: when that exits first, the attempts stop at once and this fails with what
// `exit_before_api` says of its end. Only while `game` keeps a process.
boost::asio::awaitable<Result<void>> connect_to_game(Sc2Client& client, const Game& game);

// The error of a game that ended before its API answered: "StarCraft II exited with status 3
// before its API answered" (a Windows status code as "0xC0000005"), "StarCraft II ended by
// signal 9 before its API answered", or, its end unknown, "StarCraft II ended before its API
// answered".
Error exit_before_api(const ProcessEnd& end);

}  // namespace sc2v
