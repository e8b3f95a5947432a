#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace sc2v::test {

// How long an operation that outlived its bound is given to end once it has been cancelled.
inline constexpr std::chrono::seconds cancelled_operation_bound{10};

// Runs `operation` on `ctx` until it completes and yields its value, and rethrows what escapes
// the operation. When it takes longer than `timeout`, it is cancelled (terminal cancellation,
// which reaches what it awaits) and run until it has ended, so that nothing it started is left
// over the caller's stack; then this throws. An operation that does not end within
// `cancelled_operation_bound` of its cancellation would go on using the caller's frame later:
// the test program is stopped instead.
template <typename T>
T run_coro(boost::asio::io_context& ctx, boost::asio::awaitable<T> operation,
           std::chrono::steady_clock::duration timeout = std::chrono::seconds(20))
{
    // Wrapped so that values without a default constructor pass too.
    auto wrap = [](boost::asio::awaitable<T> op) -> boost::asio::awaitable<std::optional<T>> {
        co_return co_await std::move(op);
    };
    std::optional<T> value;
    std::exception_ptr failure;
    bool finished = false;
    boost::asio::cancellation_signal cancel;
    boost::asio::co_spawn(
        ctx, wrap(std::move(operation)),
        boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, std::optional<T> v) {
            finished = true;
            failure = e;
            value = std::move(v);
        }));
    auto run_until = [&](std::chrono::steady_clock::time_point deadline) {
        ctx.restart();
        while (!finished && std::chrono::steady_clock::now() < deadline)
            ctx.run_for(std::chrono::milliseconds(50));
    };
    run_until(std::chrono::steady_clock::now() + timeout);
    if (!finished) {
        cancel.emit(boost::asio::cancellation_type::terminal);
        run_until(std::chrono::steady_clock::now() + cancelled_operation_bound);
        if (!finished) {
            std::fputs("run_coro: an operation did not end once cancelled; stopping the tests\n", stderr);
            std::abort();
        }
        throw std::runtime_error("the operation did not complete in time");
    }
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*value);
}

inline void run_coro(boost::asio::io_context& ctx, boost::asio::awaitable<void> operation,
                     std::chrono::steady_clock::duration timeout = std::chrono::seconds(20))
{
    auto wrapper = [](boost::asio::awaitable<void> op) -> boost::asio::awaitable<bool> {
        co_await std::move(op);
        co_return true;
    };
    run_coro(ctx, wrapper(std::move(operation)), timeout);
}

}  // namespace sc2v::test
