// The platform's source of interrupts on Windows: the console's events (Ctrl+C reaches a
// program through its console alone, which Wine gives a program only on a terminal) and the
// session's end, which a hidden window of the program's learns from the system's messages.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "main/interrupt.hpp"
#include "support/program.hpp"
#include "support/scripted_console.hpp"
#include "support/waiting.hpp"

namespace sc2v {
namespace {

using namespace std::chrono_literals;

// A handler call still raising the interrupt (which posts into the runtime) when the source goes:
// its end waits for it, so that nothing reaches the handler once it is gone.
TEST(InterruptSourceOnAConsole, ItsEndWaitsForACallUnderWay)
{
    DWORD process = 0;
    if (::GetConsoleProcessList(&process, 1) == 0)
        GTEST_SKIP() << "Ctrl+C needs a console; on Wine, run the test on a terminal";
    std::atomic<bool> entered = false;
    std::atomic<bool> finished = false;
    test::ScriptedConsole console;
    InterruptHandler handler(console);
    handler.enter(RunPhase::game);
    {
        InterruptSource source(handler);
        // A call under way holds its own copy of this: dropping the watch does not cut it short.
        auto watch = handler.interrupt().on_raise([&] {
            entered = true;
            std::this_thread::sleep_for(300ms);
            finished = true;
        });
        ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        ASSERT_TRUE(test::eventually([&] { return entered.load(); }));
    }
    EXPECT_TRUE(finished) << "the source went while its call still ran";
}

// Ends the session for this process, once its window has come (the first window of a process
// can take seconds under Wine, while its desktop starts).
bool end_session()
{
    return test::eventually([] { return test::end_session(static_cast<long>(::GetCurrentProcessId())); },
                            60s);
}

// The session ends mid-game: the game's end begins as on an interrupt, and the system's message
// is answered once the record is finished, so that the session waits for the clean-up. Before
// the game, the record is finished at once, as on Ctrl+C.
TEST(InterruptSource, TheSessionsEndEndsTheGameAndWaitsForTheRecord)
{
    test::ScriptedConsole console;
    InterruptHandler handler(console);
    handler.enter(RunPhase::game);
    InterruptSource source(handler);
    std::atomic<bool> answered = false;
    std::jthread system([&] {
        EXPECT_TRUE(end_session());
        answered = true;
    });
    ASSERT_TRUE(test::eventually([&] { return handler.interrupt().raised(); }, 60s));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(answered) << "the session ended before the record was finished";
    handler.enter(RunPhase::ended);
    EXPECT_TRUE(test::eventually([&] { return answered.load(); }));
}

TEST(InterruptSource, TheSessionsEndInTheLobbyFinishesTheRecord)
{
    test::ScriptedConsole console;
    InterruptHandler handler(console);
    InterruptSource source(handler);
    ASSERT_TRUE(end_session());
    EXPECT_EQ(console.record_end(),
              (test::ScriptedConsole::RecordEnd{
                  {"Game: not started"}, "interrupted", static_cast<int>(STATUS_CONTROL_C_EXIT)}));
}

}  // namespace
}  // namespace sc2v
