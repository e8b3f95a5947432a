// The platform's handler of interrupts on Linux: the signals that ask a program to end are
// taken while it lives, and given back as they were once it is gone; one that the program was
// told to ignore stays ignored.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

#include <boost/asio/io_context.hpp>

#include "main/interrupt.hpp"
#include "support/scripted_console.hpp"

namespace sc2v {
namespace {

void noted(int) {}

// Runs `ctx` until the handler's interrupt is raised, for at most a few seconds.
void run_until_raised(boost::asio::io_context& ctx, InterruptHandler& handler)
{
    for (int i = 0; i < 500 && !handler.interrupt().raised(); ++i)
        ctx.run_for(std::chrono::milliseconds(10));
}

using Handling = void (*)(int);

Handling handling(int signal)
{
    struct sigaction action {};
    ::sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

void handle(int signal, Handling how)
{
    struct sigaction action {};
    action.sa_handler = how;
    ::sigaction(signal, &action, nullptr);
}

// A signal handled by default or by a handler of the program's is taken while the handler
// lives, and handled as before once it is gone; one ignored at the start is left ignored.
TEST(InterruptHandler, TakesTheSignalsWhileItLivesAndGivesThemBackAsTheyWere)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (Handling before : {SIG_DFL, &noted, SIG_IGN}) {
            SCOPED_TRACE(signal);
            bool taken = before != SIG_IGN;
            handle(signal, before);
            boost::asio::io_context ctx;
            {
                test::ScriptedConsole console;
                InterruptHandler handler(ctx.get_executor(), console);
                EXPECT_EQ(handling(signal) != before, taken);
                ::raise(signal);
                if (taken)
                    run_until_raised(ctx, handler);
                else
                    ctx.run_for(std::chrono::milliseconds(200));
                EXPECT_EQ(handler.interrupt().raised(), taken);
            }
            EXPECT_EQ(handling(signal), before);
            handle(signal, SIG_DFL);
        }
    }
}

// The player insists: the clean-up after the first interrupt is cut short, the program ends at
// once with status 1.
TEST(InterruptHandlerDeathTest, ASecondSignalEndsTheProgramAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(
            {
                boost::asio::io_context ctx;
                test::ScriptedConsole console;
                InterruptHandler handler(ctx.get_executor(), console);
                ::raise(signal);
                run_until_raised(ctx, handler);
                if (!handler.interrupt().raised())
                    std::_Exit(3);
                // A clean-up that takes its time.
                ::raise(signal);
                ctx.run_for(std::chrono::seconds(30));
                std::_Exit(2);
            },
            testing::ExitedWithCode(1), "");
    }
}

}  // namespace
}  // namespace sc2v
