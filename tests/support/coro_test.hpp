#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "support/run_coro.hpp"

namespace sc2v::test {

// Runs what is ready on `ctx`, then fails the test unless nothing is left on it: no timer, no
// socket operation, no coroutine still pending.
inline void expect_no_work_left(boost::asio::io_context& ctx)
{
    ctx.restart();
    ctx.poll();
    EXPECT_TRUE(ctx.stopped())
        << "work is left on the test's context once the test is done: a timer, a socket operation or "
           "a coroutine it started is still pending, and would run later over what the test freed; "
           "the test should end it (cancel, close) before it ends";
}

// A test that runs coroutines on `ctx_`. After each test, once `end_test` has ended what the
// test left running on purpose, nothing may be left on the context.
class CoroTest : public ::testing::Test {
protected:
    // Ends what a test leaves running by design (a game, a process), before the check.
    virtual void end_test() {}

    // Runs `operation` on `ctx_` within `timeout`, as `run_coro` does.
    template <typename T>
    T run(boost::asio::awaitable<T> operation,
          std::chrono::steady_clock::duration timeout = std::chrono::seconds(20))
    {
        return run_coro(ctx_, std::move(operation), timeout);
    }

    boost::asio::io_context ctx_;

private:
    void TearDown() final
    {
        end_test();
        expect_no_work_left(ctx_);
    }
};

}  // namespace sc2v::test
