#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "runtime/pause.hpp"
#include "runtime/task.hpp"
#include "runtime/use_tuple.hpp"

// What the tests' coroutines share: a pause, a task's end; their completion token is the
// program's own, `use_tuple`.
namespace sc2v::test {

// The program's pause: completes after a duration, or at once when the wait is cancelled.
using sc2v::pause;

// How a task ended, once it has.
inline boost::asio::awaitable<TaskOutcome> outcome_of(TaskHandle handle)
{
    while (!handle.done())
        co_await handle.wait();
    co_return *handle.outcome();
}

}  // namespace sc2v::test
