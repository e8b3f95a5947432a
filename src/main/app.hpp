#pragma once

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "main/game_summary.hpp"
#include "runtime/runtime.hpp"

namespace sc2v {

// The main sequence: the settings, the lobby, one game, and the clean-up after it
// (its error printed alone, the API disconnected, the game process stopped).
// Yields the lobby's error or the game's error; a game always ends with one. Tallies what the
// summary of the game tells into `tally` as it goes.
boost::asio::awaitable<Result<void>> run(Runtime& runtime, GameTally& tally);

}  // namespace sc2v
