#pragma once

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace sc2v::tools {

// The completion token of the simulators' coroutines: an operation yields its error as a
// value, beside its result, and never throws it.
inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// Completes after `duration`, or at once when the wait is cancelled.
boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace sc2v::tools
