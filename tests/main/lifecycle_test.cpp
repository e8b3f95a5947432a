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

    Error wait(const GameOperation& step, const TaskHandle& tcp, const TaskHandle& udp,
               Branch first = Branch::game)
    {
        return wait(GameOperations{nullptr, step}, tcp, udp, FirstBranch([first] { return first; }));
    }

    Error wait(const GameOperations& operations, const TaskHandle& tcp, const TaskHandle& udp,
               const FirstBranch& first)
    {
        return test::run_coro(main_,
                              wait_for_end(operations, tcp, udp, interrupt_, first, std::chrono::hours(1)));
    }

    // A step that succeeds after a millisecond and counts itself.
    GameOperation counting_step()
    {
        return [this]() -> asio::awaitable<Result<void>> {
            co_await test::pause(1ms);
            ++steps_;
            co_return Result<void>{};
        };
    }

    // An exchange that does not complete by itself; `ended` is set once it has ended.
    static GameOperation hanging(std::shared_ptr<std::atomic<bool>> ended)
    {
        return [ended]() -> asio::awaitable<Result<void>> {
            struct Guard {
                std::shared_ptr<std::atomic<bool>> flag;
                ~Guard() { *flag = true; }
            } guard{ended};
            co_await test::pause(std::chrono::hours(1));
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
    Interrupt interrupt_;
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
    EXPECT_EQ(wait(endless_step, tcp, udp, Branch::game).message(), "TCP tunnel disconnected");
}

TEST_F(WaitLoop, TaskEndedDuringTheJoinIsNoticedAtOnce)
{
    // The step never completes, so only the ended task can wake the first round.
    auto udp = ended("");
    auto error = wait(endless_step, never(), udp, Branch::udp_bridge);
    EXPECT_EQ(error.message(), "UDP bridge disconnected");
}

TEST_F(WaitLoop, TheJoinComesFirstThenTheStepsAndARelayEndAbandonsAJoinThatHangs)
{
    // A join that completes: the steps follow it.
    int joins = 0;
    GameOperation join = [&joins]() -> asio::awaitable<Result<void>> {
        ++joins;
        co_return Result<void>{};
    };
    GameOperation failing_step = [this]() -> asio::awaitable<Result<void>> {
        if (++steps_ == 3)
            co_return fail("enough");
        co_return Result<void>{};
    };
    EXPECT_EQ(wait(GameOperations{join, failing_step}, never(), never(), random_first_branch).message(),
              "enough");
    EXPECT_EQ(joins, 1);
    EXPECT_EQ(steps_, 3);

    // A join that never completes: a relay task that ends abandons it, and no step is started.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    auto hanging_join = hanging(abandoned);
    auto error = wait(GameOperations{hanging_join, counting_step()}, never(), task(20ms, "connect refused"),
                      random_first_branch);
    EXPECT_EQ(error.message(), "UDP bridge disconnected");
    ASSERT_EQ(error.causes().size(), 1u);
    EXPECT_EQ(error.causes()[0], "connect refused");
    EXPECT_TRUE(*abandoned);
    EXPECT_EQ(steps_, 3) << "no step after an abandoned join";
}

TEST_F(WaitLoop, TheInterruptGivesTheExchangeUnderWayItsGraceThenEndsTheLoop)
{
    // An exchange that completes within the grace ends the loop as soon as it has; one that
    // does not is abandoned once the grace is over. Either way: "interrupted", and no new step.
    for (auto exchange : {10ms, std::chrono::milliseconds(std::chrono::hours(1))}) {
        SCOPED_TRACE(exchange.count());
        Interrupt interrupt;
        int steps = 0;
        bool cut_short = false;
        GameOperation step = [&, exchange]() -> asio::awaitable<Result<void>> {
            if (++steps == 3)
                interrupt.raise();
            auto length = steps == 3 ? std::chrono::steady_clock::duration(exchange) : 1ms;
            auto begun = std::chrono::steady_clock::now();
            co_await test::pause(length);
            cut_short = std::chrono::steady_clock::now() - begun < length;
            co_return Result<void>{};
        };
        auto tcp = never();
        auto udp = never();
        auto started = std::chrono::steady_clock::now();
        auto error = test::run_coro(main_, wait_for_end(GameOperations{nullptr, step}, tcp, udp, interrupt,
                                                        random_first_branch, 300ms));
        EXPECT_EQ(error.message(), "interrupted");
        EXPECT_EQ(steps, 3);
        EXPECT_EQ(cut_short, exchange > 300ms);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        EXPECT_FALSE(tcp.done() || udp.done()) << "the relay tasks are left running";
    }
}

TEST_F(WaitLoop, AnInterruptRaisedBeforehandStartsNoExchange)
{
    interrupt_.raise();
    int joins = 0;
    GameOperation join = [&joins]() -> asio::awaitable<Result<void>> {
        ++joins;
        co_return Result<void>{};
    };
    EXPECT_EQ(wait(GameOperations{join, counting_step()}, never(), never(), random_first_branch).message(),
              "interrupted");
    EXPECT_EQ(joins, 0);
    EXPECT_EQ(steps_, 0);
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
    auto step = hanging(abandoned);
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
    EXPECT_EQ(wait(GameOperations{nullptr, stop_after}, tcp, udp, random_first_branch).message(), "enough");
    EXPECT_EQ(steps_, 50);
}

TEST(ExamineBranches, TheInterruptOnceSettledThenTheFirstCompleteBranchFromTheChosenOneDecides)
{
    const std::optional<Result<void>> stepped = Result<void>{};
    const std::optional<Result<void>> failed = Result<void>(fail("SC2 websocket ended"));
    const auto reset = std::optional(TaskOutcome::failure(Error("connection reset")));
    const auto ended = std::optional(TaskOutcome::success());
    const auto crashed = std::optional(TaskOutcome::abnormal("task failed: boom"));
    // The exchange: under way, completed, or neither.
    auto running = [] {
        Branches b;
        b.running = true;
        return b;
    };
    auto completed = [](const std::optional<Result<void>>& result) {
        Branches b;
        b.completed = result;
        return b;
    };
    auto with_tasks = [](Branches b, std::optional<TaskOutcome> tcp, std::optional<TaskOutcome> udp) {
        b.tcp_tunnel = std::move(tcp);
        b.udp_bridge = std::move(udp);
        return b;
    };
    auto interrupted = [](Branches b, bool grace_over) {
        b.interrupted = true;
        b.grace_over = grace_over;
        return b;
    };

    struct Case {
        const char* name;
        Branch first;
        Branches branches;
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
        {"nothing has completed", Branch::game, running(), "wait"},
        {"an exchange that succeeded, examined first", Branch::game,
         with_tasks(completed(stepped), reset, ended), "step"},
        {"an exchange that succeeded, examined last", Branch::tcp_tunnel,
         with_tasks(completed(stepped), reset, ended), "TCP tunnel disconnected / connection reset"},
        {"the UDP bridge first, then round to the exchange", Branch::udp_bridge,
         with_tasks(completed(stepped), reset, ended), "UDP bridge disconnected"},
        {"the UDP bridge first, still running", Branch::udp_bridge, with_tasks(completed(stepped), reset, {}),
         "step"},
        {"an exchange that failed", Branch::game, completed(failed), "SC2 websocket ended"},
        {"an exchange under way is passed over", Branch::game, with_tasks(running(), {}, crashed),
         "UDP bridge disconnected"},
        {"a task that succeeded", Branch::tcp_tunnel, with_tasks(running(), ended, {}),
         "TCP tunnel disconnected"},
        {"interrupted, the exchange in its grace", Branch::game, interrupted(running(), false), "wait"},
        {"interrupted, a task ends in the grace", Branch::udp_bridge,
         interrupted(with_tasks(running(), {}, reset), false), "UDP bridge disconnected / connection reset"},
        {"interrupted, the grace over", Branch::game, interrupted(running(), true), "interrupted"},
        {"interrupted, the exchange succeeded in its grace", Branch::game,
         interrupted(completed(stepped), false), "interrupted"},
        {"interrupted, the exchange failed in its grace", Branch::game, interrupted(completed(failed), false),
         "interrupted"},
        {"interrupted before an exchange was started", Branch::tcp_tunnel,
         interrupted(with_tasks(Branches{}, reset, {}), false), "interrupted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(examine_branches(c.first, c.branches)), c.decided);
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
