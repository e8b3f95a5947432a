#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/task.hpp"
#include "runtime/use_tuple.hpp"

// What the tests' coroutines share: a pause, a task's end; their completion token is the
// program's own, `use_tuple`.
namespace sc2v::test {

// Completes after `duration`, or at once when the wait is cancelled.
inline boost::asio::awaitable<void> pause(std::chrono::steady_clock::duration duration)
{
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(use_tuple);
}

// How a task ended, once it has.
inline boost::asio::awaitable<TaskOutcome> outcome_of(TaskHandle handle)
{
    while (!handle.done())
        co_await handle.wait();
    co_return *handle.outcome();
}

}  // namespace sc2v::test
