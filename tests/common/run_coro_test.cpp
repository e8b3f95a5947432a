#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/io.hpp"
#include "support/coro_test.hpp"

namespace sc2v {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Sets `ended` when the frame that holds it goes.
struct EndMark {
    bool& ended;
    ~EndMark() { ended = true; }
};

// Waits far longer than any test runs, unless cancelled.
asio::awaitable<int> wait_an_hour(bool& ended)
{
    EndMark mark{ended};
    Timer timer(co_await asio::this_coro::executor, 1h);
    co_await timer.async_wait();
    co_return 1;
}

class RunCoro : public test::CoroTest {};

// The fixture then finds nothing left on the context.
TEST_F(RunCoro, AnOperationPastItsBoundIsCancelledAndEndedBeforeTheFailure)
{
    bool ended = false;
    EXPECT_THROW(run(wait_an_hour(ended), 100ms), std::runtime_error);
    EXPECT_TRUE(ended) << "the operation's frame outlived run_coro";
}

}  // namespace
}  // namespace sc2v
