#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"

namespace sc2v {

// Runs `task`, one of the relay's, and yields its outcome, noting in the record of the last game
// how it ended as soon as it does, whether or not anybody awaits it: "`name` ended: `success`"
// for a success, "`name` ended with an error: " and the error with its causes and its number,
// "`name` ended abnormally: " and why, or "`name` cancelled as the program ended" when the
// runtime drops it unfinished.
boost::asio::awaitable<Result<void>> noting_end(std::string name, std::string success,
                                                boost::asio::awaitable<Result<void>> task);

}  // namespace sc2v
