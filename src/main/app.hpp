#pragma once

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "common/runtime.hpp"

namespace sc2v {

// The main sequence: the settings, the lobby, one game, and the clean-up after it
// (its error printed alone, the API disconnected, the game process stopped).
// Yields the lobby's error or the game's error; a game always ends with one.
boost::asio::awaitable<Result<void>> run(Runtime& runtime);

}  // namespace sc2v
