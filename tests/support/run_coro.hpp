#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace sc2v::test {

// Runs `operation` on `ctx` until it completes and yields its value. Throws when it takes
// longer than `timeout`, and rethrows what escapes the operation.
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
    boost::asio::co_spawn(ctx, wrap(std::move(operation)), [&](std::exception_ptr e, std::optional<T> v) {
        finished = true;
        failure = e;
        value = std::move(v);
    });
    ctx.restart();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!finished && std::chrono::steady_clock::now() < deadline)
        ctx.run_for(std::chrono::milliseconds(50));
    if (!finished)
        throw std::runtime_error("the operation did not complete in time");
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
