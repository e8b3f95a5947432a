#include "runtime/pause.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/use_tuple.hpp"

namespace sc2v {

boost::asio::awaitable<void> pause(std::chrono::steady_clock::duration duration)
{
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(use_tuple);
}

}  // namespace sc2v
