// The platform's handler of interrupts on Linux: the signals that ask a program to end are
// taken while it lives, and given back to their default handling once it is gone.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

#include <boost/asio/io_context.hpp>

#include "main/interrupt.hpp"

namespace sc2v {
namespace {

bool handled_by_default(int signal)
{
    struct sigaction action {};
    ::sigaction(signal, nullptr, &action);
    return action.sa_handler == SIG_DFL;
}

TEST(InterruptHandler, TakesTheSignalsWhileItLivesAndGivesThemBack)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        ASSERT_TRUE(handled_by_default(signal));
        boost::asio::io_context ctx;
        {
            InterruptHandler handler(ctx.get_executor());
            EXPECT_FALSE(handled_by_default(signal));
            ::raise(signal);
            // The second one changes nothing: the process goes on.
            ::raise(signal);
            ctx.run_for(std::chrono::seconds(5));
            EXPECT_TRUE(handler.interrupt().raised());
        }
        EXPECT_TRUE(handled_by_default(signal));
    }
}

}  // namespace
}  // namespace sc2v
