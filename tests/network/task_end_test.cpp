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

#include "platform/game_log.hpp"
#include "support/last_game_log.hpp"
#include "support/program.hpp"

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

std::vector<std::string> no_ending(std::optional<std::string_view>, int)
{
    return {};
}

TEST(TaskEnd, NotesHowEachTaskEndedAndTheTasksDroppedUnfinished)
{
    test::TempDir state;
    {
        test::StateHome home(state.path());
        const std::vector<std::string> heading{"heading"};
        start_game_log(heading, &no_ending);
        {
            asio::io_context context;
            asio::co_spawn(context, noting_end("Done", "without an error", succeed()), asio::detached);
            asio::co_spawn(context, noting_end("Refused", "", fail_refused()), asio::detached);
            asio::co_spawn(context, noting_end("Waiting", "", wait_for_ever()), asio::detached);
            context.poll();
            asio::co_spawn(context, noting_end("Never run", "", succeed()), asio::detached);
            auto made = noting_end("Never spawned", "", succeed());
        }
        finish_game_log({}, std::nullopt, 0);
    }
    auto notes = test::texts_tagged(test::read_last_game_log(state.path()), "log");
    ASSERT_EQ(notes.size(), 6u) << ::testing::PrintToString(notes);
    EXPECT_EQ(notes[1], "Done ended: without an error");
    EXPECT_TRUE(notes[2].starts_with("Refused ended with an error: ")) << notes[2];
    EXPECT_EQ(notes[3], "Never spawned cancelled as the program ended");
    // The context drops what it still holds as it goes: the order between these two is its own.
    std::vector<std::string> dropped{notes[4], notes[5]};
    std::ranges::sort(dropped);
    EXPECT_EQ(dropped, (std::vector<std::string>{"Never run cancelled as the program ended",
                                                 "Waiting cancelled as the program ended"}));
}

}  // namespace
}  // namespace sc2v
