// The platform's source of interrupts on Linux: the signals that ask a program to end are
// taken while it lives, on a thread of its own, and given back as they were once it is gone;
// one that the program was told to ignore stays ignored.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "main/interrupt.hpp"
#include "support/scripted_console.hpp"
#include "support/waiting.hpp"

namespace sc2v {
namespace {

using namespace std::chrono_literals;

void noted(int) {}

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

// A signal handled by default or by a handler of the program's is taken while the source lives,
// and handled as before once it is gone; one ignored at the start is left ignored.
TEST(InterruptSource, TakesTheSignalsWhileItLivesAndGivesThemBackAsTheyWere)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (Handling before : {SIG_DFL, &noted, SIG_IGN}) {
            SCOPED_TRACE(signal);
            bool taken = before != SIG_IGN;
            handle(signal, before);
            {
                test::ScriptedConsole console;
                InterruptHandler handler(console);
                handler.enter(RunPhase::game);
                InterruptSource source(handler);
                EXPECT_EQ(handling(signal) != before, taken);
                ::kill(::getpid(), signal);
                if (taken)
                    EXPECT_TRUE(test::eventually([&] { return handler.interrupt().raised(); }));
                else
                    std::this_thread::sleep_for(200ms);
                EXPECT_EQ(handler.interrupt().raised(), taken);
            }
            EXPECT_EQ(handling(signal), before);
            handle(signal, SIG_DFL);
        }
    }
}

// Blocks the calling thread for good, as a write that never completes does (taking up again
// where a signal cut it short).
[[noreturn]] void block_for_good()
{
    int never[2];
    if (::pipe(never) != 0)
        std::_Exit(4);
    char byte;
    while (::read(never[0], &byte, 1) != 0) {
    }
    std::_Exit(2);
}

// The player insists, and the main thread is blocked, as in a write that does not complete: the
// signals need nothing of it. In the lobby, the signal ends the program as it would have, once the
// record is finished.
TEST(InterruptSourceDeathTest, SignalsEndTheProgramWhileTheMainThreadIsBlocked)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(
            {
                test::ScriptedConsole console;
                InterruptHandler handler(console);
                handler.enter(RunPhase::game);
                InterruptSource source(handler);
                std::jthread insisting([&] {
                    ::kill(::getpid(), signal);
                    if (!test::eventually([&] { return handler.interrupt().raised(); }))
                        std::_Exit(3);
                    ::kill(::getpid(), signal);
                });
                block_for_good();
            },
            testing::ExitedWithCode(1), "");
        EXPECT_EXIT(
            {
                test::ScriptedConsole console;
                InterruptHandler handler(console);
                InterruptSource source(handler);
                std::jthread interrupting([&] { ::kill(::getpid(), signal); });
                block_for_good();
            },
            testing::KilledBySignal(signal), "");
    }
}

}  // namespace
}  // namespace sc2v
