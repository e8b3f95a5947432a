#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "main/lifecycle.hpp"
#include "support/coro.hpp"
#include "support/run_coro.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace sc2v {
namespace {

// A relay task that ends after `delay` with `outcome` (an error text, "" for success, or "throw").
asio::awaitable<Result<void>> relay_task(std::chrono::milliseconds delay, std::string outcome)
{
    co_await test::pause(delay);
    if (outcome == "throw")
        throw std::runtime_error("crashed");
    if (outcome.empty())
        co_return Result<void>{};
    co_return fail(outcome);
}

class WaitLoop : public ::testing::Test {
protected:
    TaskHandle task(std::chrono::milliseconds delay, std::string outcome)
    {
        return spawn_task(workers_.get_executor(), relay_task(delay, std::move(outcome)));
    }

    // A task that has ended before the loop starts.
    TaskHandle ended(std::string outcome)
    {
        auto handle = task(0ms, std::move(outcome));
        for (int i = 0; i < 2000 && !handle.done(); ++i)
            std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(handle.done());
        return handle;
    }

    TaskHandle never() { return task(std::chrono::hours(1), ""); }

    Error wait(const StepOperation& step, const TaskHandle& tcp, const TaskHandle& udp,
               Branch first = Branch::step)
    {
        return wait(step, tcp, udp, FirstBranch([first] { return first; }));
    }

    Error wait(const StepOperation& step, const TaskHandle& tcp, const TaskHandle& udp,
               const FirstBranch& first)
    {
        return test::run_coro(main_, wait_for_end(step, tcp, udp, first));
    }

    // A step that succeeds after a millisecond and counts itself.
    StepOperation counting_step()
    {
        return [this]() -> asio::awaitable<Result<void>> {
            co_await test::pause(1ms);
            ++steps_;
            co_return Result<void>{};
        };
    }

    static asio::awaitable<Result<void>> endless_step()
    {
        co_await test::pause(std::chrono::hours(1));
        co_return Result<void>{};
    }

    asio::io_context main_;
    asio::thread_pool workers_{2};
    int steps_ = 0;
};

TEST_F(WaitLoop, TaskOutcomesMapToDisconnectionErrors)
{
    struct Case {
        const char* outcome;
        bool has_cause;
    };
    for (auto c : {Case{"connection reset", true}, Case{"", false}, Case{"throw", false}}) {
        SCOPED_TRACE(c.outcome);
        auto tcp = task(30ms, c.outcome);
        auto udp = never();
        auto error = wait(counting_step(), tcp, udp);
        EXPECT_EQ(error.message(), "TCP tunnel disconnected");
        ASSERT_EQ(error.causes().size(), c.has_cause ? 1u : 0u);
        if (c.has_cause) {
            EXPECT_EQ(error.causes()[0], c.outcome);
        }

        auto udp_error = wait(counting_step(), never(), task(30ms, c.outcome));
        EXPECT_EQ(udp_error.message(), "UDP bridge disconnected");
        EXPECT_EQ(udp_error.causes().size(), c.has_cause ? 1u : 0u);
    }
    EXPECT_GT(steps_, 0) << "the game was stepped while the tasks ran";
}

TEST_F(WaitLoop, BothEndedAtOnceTheFirstExaminedDecides)
{
    auto tcp = ended("tcp failed");
    auto udp = ended("udp failed");
    EXPECT_EQ(wait(endless_step, tcp, udp, Branch::tcp_tunnel).message(), "TCP tunnel disconnected");
    EXPECT_EQ(wait(endless_step, tcp, udp, Branch::udp_bridge).message(), "UDP bridge disconnected");
    // The step branch first: the step has not completed, so the TCP tunnel comes next.
    EXPECT_EQ(wait(endless_step, tcp, udp, Branch::step).message(), "TCP tunnel disconnected");
}

TEST_F(WaitLoop, TaskEndedDuringTheJoinIsNoticedAtOnce)
{
    // The step never completes, so only the ended task can wake the first round.
    auto udp = ended("");
    auto error = wait(endless_step, never(), udp, Branch::udp_bridge);
    EXPECT_EQ(error.message(), "UDP bridge disconnected");
}

TEST_F(WaitLoop, FailingStepEndsTheLoopWithItsErrorWhileTasksRun)
{
    auto tcp = never();
    auto udp = never();
    auto failing = []() -> asio::awaitable<Result<void>> { co_return fail("SC2 websocket closed"); };
    auto error = wait(failing, tcp, udp);
    EXPECT_EQ(error.message(), "SC2 websocket closed");
    EXPECT_FALSE(tcp.done());
    EXPECT_FALSE(udp.done());
}

TEST_F(WaitLoop, StepInFlightIsAbandonedWhenATaskDecides)
{
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    auto step = [abandoned]() -> asio::awaitable<Result<void>> {
        struct Guard {
            std::shared_ptr<std::atomic<bool>> flag;
            ~Guard() { *flag = true; }
        } guard{abandoned};
        co_await test::pause(std::chrono::hours(1));
        co_return Result<void>{};
    };
    auto error = wait(step, task(20ms, "gone"), never());
    EXPECT_EQ(error.message(), "TCP tunnel disconnected");
    EXPECT_TRUE(*abandoned);
}

TEST_F(WaitLoop, StepsAgainAndAgainWhileTheTasksRun)
{
    auto tcp = never();
    auto udp = never();
    auto stop_after = [this]() -> asio::awaitable<Result<void>> {
        if (++steps_ == 50)
            co_return fail("enough");
        co_return Result<void>{};
    };
    // A new step each round, the task handles watched across all of them.
    EXPECT_EQ(wait(stop_after, tcp, udp, random_first_branch).message(), "enough");
    EXPECT_EQ(steps_, 50);
}

TEST(ExamineBranches, TheFirstCompleteBranchFromTheChosenOneDecides)
{
    const std::optional<Result<void>> running;
    const std::optional<Result<void>> stepped = Result<void>{};
    const std::optional<Result<void>> failed = Result<void>(fail("SC2 websocket ended"));
    const std::optional<TaskOutcome> still;
    const auto reset = std::optional(TaskOutcome::failure(Error("connection reset")));
    const auto ended = std::optional(TaskOutcome::success());
    const auto crashed = std::optional(TaskOutcome::abnormal("task failed: boom"));

    struct Case {
        const char* name;
        Branch first;
        const std::optional<Result<void>>& step;
        const std::optional<TaskOutcome>& tcp;
        const std::optional<TaskOutcome>& udp;
        std::string decided;  // "wait", "step", or the error with its causes
    };
    auto describe = [](const Decision& decision) -> std::string {
        if (std::holds_alternative<KeepWaiting>(decision))
            return "wait";
        if (std::holds_alternative<NextStep>(decision))
            return "step";
        const auto& error = std::get<Error>(decision);
        std::string text = error.message();
        for (const auto& cause : error.causes())
            text += " / " + cause;
        return text;
    };
    const std::vector<Case> cases{
        {"nothing has completed", Branch::step, running, still, still, "wait"},
        {"a step that succeeded, examined first", Branch::step, stepped, reset, ended, "step"},
        {"a step that succeeded, examined last", Branch::tcp_tunnel, stepped, reset, ended,
         "TCP tunnel disconnected / connection reset"},
        {"the UDP bridge first, then round to the step", Branch::udp_bridge, stepped, reset, ended,
         "UDP bridge disconnected"},
        {"the UDP bridge first, still running", Branch::udp_bridge, stepped, reset, still, "step"},
        {"a step that failed", Branch::step, failed, still, still, "SC2 websocket ended"},
        {"a step still running is passed over", Branch::step, running, still, crashed,
         "UDP bridge disconnected"},
        {"a task that succeeded", Branch::tcp_tunnel, running, ended, still, "TCP tunnel disconnected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(examine_branches(c.first, c.step, c.tcp, c.udp)), c.decided);
    }
}

TEST(RandomFirstBranch, CoversAllThreeBranches)
{
    std::array<int, branch_count> seen{};
    for (int i = 0; i < 300; ++i)
        ++seen.at(std::to_underlying(random_first_branch()));
    for (int count : seen)
        EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace sc2v
