#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/use_tuple.hpp"

namespace sc2v::tools {

// The simulators' coroutines take the program's completion token.
using sc2v::use_tuple;

// Completes after `duration`, or at once when the wait is cancelled.
boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace sc2v::tools
