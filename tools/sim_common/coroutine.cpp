#include "sim_common/coroutine.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace sc2v::tools {

boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration)
{
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(use_tuple);
}

}  // namespace sc2v::tools
