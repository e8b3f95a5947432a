// How each of the relay's tasks ended, in the record of the last game: as it happens, and for a
// task the runtime drops unfinished, whether it was waiting or had never run.
#include "network/task_end.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/scripted_console.hpp"

namespace sc2v {
namespace {

namespace asio = boost::asio;

asio::awaitable<Result<void>> succeed()
{
    co_return Result<void>{};
}

asio::awaitable<Result<void>> fail_refused()
{
    co_return fail(std::make_error_code(std::errc::connection_refused));
}

asio::awaitable<Result<void>> wait_for_ever()
{
    asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await timer.async_wait(asio::use_awaitable);
    co_return Result<void>{};
}

TEST(TaskEnd, NotesHowEachTaskEndedAndTheTasksDroppedUnfinished)
{
    test::ScriptedConsole console;
    {
        asio::io_context context;
        asio::co_spawn(context, with_end_noted(console, "Done", "without an error", succeed()),
                       asio::detached);
        asio::co_spawn(context, with_end_noted(console, "Refused", "", fail_refused()), asio::detached);
        asio::co_spawn(context, with_end_noted(console, "Waiting", "", wait_for_ever()), asio::detached);
        context.poll();
        asio::co_spawn(context, with_end_noted(console, "Never run", "", succeed()), asio::detached);
        auto made = with_end_noted(console, "Never spawned", "", succeed());
    }
    auto notes = console.notes();
    ASSERT_EQ(notes.size(), 5u) << ::testing::PrintToString(notes);
    EXPECT_EQ(notes[0], "Done ended: without an error");
    EXPECT_TRUE(notes[1].starts_with("Refused ended with an error: ")) << notes[1];
    EXPECT_EQ(notes[2], "Never spawned cancelled as the program ended");
    // The context drops what it still holds as it goes: the order between these two is its own.
    std::vector<std::string> dropped{notes[3], notes[4]};
    std::ranges::sort(dropped);
    EXPECT_EQ(dropped, (std::vector<std::string>{"Never run cancelled as the program ended",
                                                 "Waiting cancelled as the program ended"}));
}

}  // namespace
}  // namespace sc2v
