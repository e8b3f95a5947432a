// The platform's handler of interrupts on Windows, on a console: Ctrl+C reaches a program
// through its console alone (which Wine gives a program only on a terminal).
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "main/interrupt.hpp"
#include "support/scripted_console.hpp"
#include "support/waiting.hpp"

namespace sc2v {
namespace {

// A handler call still raising the interrupt (which posts into the runtime) when the handler is
// removed: the removal waits for it, so that nothing reaches the runtime once it is gone.
TEST(InterruptHandlerOnAConsole, RemovalWaitsForACallUnderWay)
{
    DWORD process = 0;
    if (::GetConsoleProcessList(&process, 1) == 0)
        GTEST_SKIP() << "Ctrl+C needs a console; on Wine, run the test on a terminal";
    std::atomic<bool> entered = false;
    std::atomic<bool> finished = false;
    boost::asio::io_context ctx;
    {
        test::ScriptedConsole console;
        InterruptHandler handler(ctx.get_executor(), console);
        // A call under way holds its own copy of this: dropping the watch does not cut it short.
        auto watch = handler.interrupt().on_raise([&] {
            entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            finished = true;
        });
        ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        ASSERT_TRUE(test::eventually([&] { return entered.load(); }));
    }
    EXPECT_TRUE(finished) << "the handler was removed while its call still ran";
}

}  // namespace
}  // namespace sc2v
