#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "platform/console.hpp"

namespace sc2v {

// Runs `task`, one of the relay's, and yields its outcome, noting on `console` for the record of
// the last game how it ended as soon as it does, whether or not anybody awaits it: "`name`
// ended: `success`" for a success, "`name` ended with an error: " and the error with its causes
// and its number, "`name` ended abnormally: " and why, or "`name` cancelled as the program
// ended" when the runtime drops it unfinished. `console` must outlive the task.
boost::asio::awaitable<Result<void>> with_end_noted(ConsoleOutput& console, std::string name,
                                                    std::string success,
                                                    boost::asio::awaitable<Result<void>> task);

// Notes on `console` for the record of the last game which side reset a connection of the
// relay's task `name`, when `error` is a connection reset: "`name`: `peer` reset its
// connection", `peer` being "the match server" or "the local game". Anything else is not noted
// here.
void note_reset(ConsoleOutput& console, std::string_view name, std::string_view peer, const Error& error);

}  // namespace sc2v
