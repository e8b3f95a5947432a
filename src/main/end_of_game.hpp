#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "client/sc2_client.hpp"
#include "config/settings.hpp"
#include "main/interrupt.hpp"
#include "platform/console.hpp"
#include "platform/enter_key.hpp"
#include "sc2api.pb.h"

// The end of a game, between the lifecycle's end and the API's disconnection: the result, the
// replay, and the finished game kept on screen until the player is done with it.
namespace sc2v {

// How long each exchange with the game at its end may take before it is given up.
struct EndTiming {
    std::chrono::steady_clock::duration observation = std::chrono::seconds(5);
    std::chrono::steady_clock::duration replay = std::chrono::seconds(5);
    std::chrono::steady_clock::duration leave = std::chrono::seconds(2);
};

// What an observation's answer tells of the game's end for one player.
struct GameEnd {
    bool ended = false;                            // the game's status is `ended`
    std::optional<SC2APIProtocol::Result> result;  // the player's result, when the game gives one
};

// Reads the game's status and the result of player `player_id` from `response`, an answer to
// an observation request.
GameEnd read_game_end(const SC2APIProtocol::Response& response, std::uint32_t player_id);

// The console's line for `end`, without its line end: "Result: Victory", "Result: Defeat",
// "Result: Tie" or "Result: Undecided"; without a result, "Result: none (the game had not
// ended)", or "Result: none (the game gave none)" when it had.
std::string result_line(const GameEnd& end);

// The replay's file name, without its extension: the game's start in UTC, the map, the race and
// the result (none without one), e.g. "2026-12-17 21-30-05 LeyLinesAIE_v3 Protoss Victory", with
// each character that a Windows file name cannot hold (control characters and <>:"/\|?*)
// replaced by "_".
std::string replay_name(std::chrono::system_clock::time_point start, std::string_view map,
                        std::string_view race, std::optional<SC2APIProtocol::Result> result);

// Opens the watch on the player's Enter for the hold (`EnterKey::open` on the program's
// executor); absent where no terminal can be watched.
using OpenEnterKey = std::function<std::unique_ptr<EnterKey>()>;

// Once the lifecycle has ended, when the game had been joined: asks the game for its result
// (again once when the game has ended without one) and shows it, asks for the replay and saves
// it in the replay folder, each exchange given its time in `timing`; then, when the game is
// still in progress (its last status `in_game`), leaves it; otherwise, when the game ended
// with a result and `open_enter_key` gives a watch, shows "Press Enter to close StarCraft II."
// and waits for Enter, the game closing its connection, or `interrupt`. Without the
// connection, says why nothing was asked. Everything it shows goes into the record of the last
// game, with each exchange's outcome and time and how the wait ended. Never fails.
boost::asio::awaitable<void> end_game(Sc2Client& client, const Settings& settings, ConsoleOutput& console,
                                      const Interrupt& interrupt, const OpenEnterKey& open_enter_key,
                                      EndTiming timing = {});

}  // namespace sc2v
