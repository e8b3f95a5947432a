#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "config/settings.hpp"

namespace sc2v {

// The four lobby steps, each only after the one before it succeeded: the installation
// folder (stored back into `settings`), the game build, the map file and the race.
// Yields the first step's error unchanged. Blocking file work runs on `blocking`.
boost::asio::awaitable<Result<void>> prepare_lobby(Settings& settings, boost::asio::any_io_executor blocking);

}  // namespace sc2v
