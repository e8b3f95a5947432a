#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace sc2v {

// Completes after `duration`, or at once when the wait is cancelled.
boost::asio::awaitable<void> pause(std::chrono::steady_clock::duration duration);

}  // namespace sc2v
