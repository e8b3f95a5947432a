#include "runtime/pause.hpp"

#include <boost/asio/this_coro.hpp>

#include "runtime/io.hpp"

namespace sc2v {

boost::asio::awaitable<void> pause(std::chrono::steady_clock::duration duration)
{
    Timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait();
}

}  // namespace sc2v
