#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "main/lifecycle.hpp"
#include "support/coro.hpp"
#include "support/coro_test.hpp"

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

class WaitLoop : public test::CoroTest {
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
               const FirstBranch& first, Graces graces = {std::chrono::hours(1), std::chrono::hours(1)})
    {
        return run(wait_for_end(operations, tcp, udp, interrupt_, first, graces));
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

    // An exchange with the game that answers after `length`: like a real exchange's read, it
    // does not take a partial cancellation (it runs as a coroutine of its own, which takes
    // terminal cancellation alone), and a terminal one abandons it. `abandoned` tells which.
    static asio::awaitable<Result<void>> exchange(std::chrono::steady_clock::duration length,
                                                  std::shared_ptr<std::atomic<bool>> abandoned)
    {
        auto answer = [](std::chrono::steady_clock::duration wait,
                         std::shared_ptr<std::atomic<bool>> flag) -> asio::awaitable<Result<void>> {
            asio::steady_timer timer(co_await asio::this_coro::executor, wait);
            auto [ec] = co_await timer.async_wait(use_tuple);
            *flag = ec == asio::error::operation_aborted;
            co_return Result<void>{};
        };
        auto executor = co_await asio::this_coro::executor;
        // Named first (GCC 12 `co_await` temporaries).
        auto answering = answer(length, std::move(abandoned));
        co_return co_await asio::co_spawn(executor, std::move(answering), asio::use_awaitable);
    }

    static asio::awaitable<Result<void>> endless_step()
    {
        co_await test::pause(std::chrono::hours(1));
        co_return Result<void>{};
    }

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

    // A join that does not answer: a relay task that ends gives it its grace, then abandons it,
    // and no step is started.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    GameOperation hanging_join = [abandoned] { return exchange(std::chrono::hours(1), abandoned); };
    auto error = wait(GameOperations{hanging_join, counting_step()}, never(), task(20ms, "connect refused"),
                      random_first_branch, Graces{std::chrono::hours(1), 100ms});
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
    for (auto answer : {10ms, std::chrono::milliseconds(std::chrono::hours(1))}) {
        SCOPED_TRACE(answer.count());
        Interrupt interrupt;
        int steps = 0;
        auto abandoned = std::make_shared<std::atomic<bool>>(false);
        GameOperation step = [&, answer]() -> asio::awaitable<Result<void>> {
            if (++steps == 3)
                interrupt.raise();
            auto length = steps == 3 ? std::chrono::steady_clock::duration(answer) : 1ms;
            co_return co_await exchange(length, abandoned);
        };
        auto tcp = never();
        auto udp = never();
        auto error = run(wait_for_end(GameOperations{nullptr, step}, tcp, udp, interrupt, random_first_branch,
                                      Graces{300ms, std::chrono::hours(1)}));
        EXPECT_EQ(error.message(), "interrupted");
        EXPECT_EQ(steps, 3);
        EXPECT_EQ(*abandoned, answer > 300ms);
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

TEST_F(WaitLoop, ARelayEndLetsTheExchangeUnderWayFinishWithinItsGrace)
{
    struct Case {
        const char* what;
        std::chrono::milliseconds answer;  // when the exchange under way answers
        bool abandoned;
    };
    const Case cases[] = {
        {"an answer within the grace is waited for", 200ms, false},
        {"an answer that does not come is abandoned after the grace", std::chrono::hours(1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto abandoned = std::make_shared<std::atomic<bool>>(false);
        int exchanges = 0;
        GameOperation step = [&, c]() -> asio::awaitable<Result<void>> {
            // The first exchange answers when the test says, the TCP tunnel ending meanwhile.
            auto length = ++exchanges == 1 ? std::chrono::steady_clock::duration(c.answer) : 0ms;
            co_return co_await exchange(length, abandoned);
        };
        auto started = std::chrono::steady_clock::now();
        auto error = wait(GameOperations{nullptr, step}, task(20ms, "gone"), never(), random_first_branch,
                          Graces{std::chrono::hours(1), 1s});
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(error.message(), "TCP tunnel disconnected");
        EXPECT_EQ(*abandoned, c.abandoned);
        EXPECT_EQ(exchanges, 1) << "no exchange after the relay's end";
        if (c.abandoned) {
            EXPECT_GE(took, 1s) << "the exchange had its grace";
        }
    }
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

TEST_F(WaitLoop, ACancellationFromOutsideAbandonsTheExchangeUnderWayAndEndsTheLoop)
{
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    GameOperation hanging = [abandoned] { return exchange(std::chrono::hours(1), abandoned); };
    auto tcp = never();
    auto udp = never();
    // The bound cancels the loop; it ends, and leaves nothing on the context (checked after the test).
    EXPECT_THROW(
        run(wait_for_end(GameOperations{nullptr, hanging}, tcp, udp, interrupt_, random_first_branch), 200ms),
        std::runtime_error);
    EXPECT_TRUE(*abandoned);
}

// What happened, one wake-up of the lifecycle's machine at a time.
Wake exchange_succeeded()
{
    Wake wake;
    wake.exchange = ExchangeEnd{nullptr, Result<void>{}};
    return wake;
}
Wake exchange_failed(const char* message)
{
    Wake wake;
    wake.exchange = ExchangeEnd{nullptr, fail(message)};
    return wake;
}
Wake exchange_threw()
{
    Wake wake;
    wake.exchange = ExchangeEnd{std::make_exception_ptr(std::runtime_error("boom")), Result<void>{}};
    return wake;
}
Wake tcp_ended(TaskOutcome outcome)
{
    Wake wake;
    wake.tcp_tunnel = std::move(outcome);
    return wake;
}
Wake udp_ended(TaskOutcome outcome)
{
    Wake wake;
    wake.udp_bridge = std::move(outcome);
    return wake;
}
Wake raised()
{
    Wake wake;
    wake.interrupt = true;
    return wake;
}
Wake grace_over()
{
    Wake wake;
    wake.grace_over = true;
    return wake;
}
Wake cancelled()
{
    Wake wake;
    wake.cancelled = true;
    return wake;
}
// Both at once.
Wake operator+(Wake a, Wake b)
{
    if (b.exchange)
        a.exchange = std::move(b.exchange);
    if (b.tcp_tunnel)
        a.tcp_tunnel = std::move(b.tcp_tunnel);
    if (b.udp_bridge)
        a.udp_bridge = std::move(b.udp_bridge);
    a.interrupt = a.interrupt || b.interrupt;
    a.grace_over = a.grace_over || b.grace_over;
    a.cancelled = a.cancelled || b.cancelled;
    return a;
}

std::string describe(const LifecycleAction& action)
{
    using Type = LifecycleAction::Type;
    switch (action.type) {
        case Type::exchange:
            return "exchange";
        case Type::wind_down:
            return "wind down " +
                   std::to_string(
                       std::chrono::duration_cast<std::chrono::milliseconds>(action.grace).count()) +
                   " ms";
        case Type::abandon:
            return "abandon";
        case Type::wait:
            return "wait";
        case Type::done:
            if (action.thrown)
                return "done: rethrow";
            if (action.result)
                return "done: success";
            std::string text = "done: " + action.result.error().message();
            for (const auto& cause : action.result.error().causes())
                text += " / " + cause;
            return text;
    }
    return "?";
}

TEST(LifecycleMachine, DecidesWakeUpByWakeUp)
{
    const auto reset = TaskOutcome::failure(Error("connection reset"));
    const auto ended = TaskOutcome::success();
    const auto crashed = TaskOutcome::abnormal("task failed: boom");
    using enum LifecycleMachine::Exchanges;
    struct Step {
        Wake wake;
        std::string action;
    };
    struct Case {
        const char* name;
        LifecycleMachine::Exchanges exchanges;
        Branch first;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases{
        {"the steps go on until one fails, which ends it with its error",
         repeated,
         Branch::udp_bridge,
         {{{}, "exchange"},
          {exchange_succeeded(), "exchange"},
          {exchange_succeeded(), "exchange"},
          {exchange_failed("SC2 websocket closed"), "done: SC2 websocket closed"}}},
        {"the game's own end",
         repeated,
         Branch::tcp_tunnel,
         {{{}, "exchange"}, {exchange_failed("Game over"), "done: Game over"}}},
        {"what escapes an exchange is passed on",
         repeated,
         Branch::game,
         {{{}, "exchange"}, {exchange_threw(), "done: rethrow"}}},
        {"an interrupt before the join starts nothing",
         repeated,
         Branch::game,
         {{raised(), "done: interrupted"}}},
        {"a relay task ended before the join: nothing is started",
         repeated,
         Branch::game,
         {{tcp_ended(crashed), "done: TCP tunnel disconnected"}}},
        {"the interrupt winds the exchange down, whose end ends the game",
         repeated,
         Branch::game,
         {{{}, "exchange"}, {raised(), "wind down 1000 ms"}, {exchange_succeeded(), "done: interrupted"}}},
        {"an exchange that fails after the interrupt: interrupted",
         repeated,
         Branch::game,
         {{{}, "exchange"},
          {raised(), "wind down 1000 ms"},
          {exchange_failed("SC2 websocket ended"), "done: interrupted"}}},
        {"an exchange that outlasts the interrupt's grace is abandoned",
         repeated,
         Branch::game,
         {{{}, "exchange"},
          {raised(), "wind down 1000 ms"},
          {grace_over(), "abandon"},
          {exchange_failed("Operation canceled"), "done: interrupted"}}},
        {"a relay task's end winds the exchange down, whose end ends the game",
         repeated,
         Branch::game,
         {{{}, "exchange"},
          {udp_ended(reset), "wind down 2000 ms"},
          {exchange_succeeded(), "done: UDP bridge disconnected / connection reset"}}},
        {"an interrupt during a relay's grace changes nothing",
         repeated,
         Branch::game,
         {{{}, "exchange"},
          {tcp_ended(ended), "wind down 2000 ms"},
          {raised(), "wait"},
          {grace_over(), "abandon"},
          {exchange_failed("Operation canceled"), "done: TCP tunnel disconnected"}}},
        {"a relay task that ends during the interrupt's grace decides",
         repeated,
         Branch::game,
         {{{}, "exchange"},
          {raised(), "wind down 1000 ms"},
          {udp_ended(reset), "wait"},
          {exchange_succeeded(), "done: UDP bridge disconnected / connection reset"}}},
        {"the other relay task ending during a relay's grace decides nothing",
         repeated,
         Branch::udp_bridge,
         {{{}, "exchange"},
          {tcp_ended(reset), "wind down 2000 ms"},
          {udp_ended(ended), "wait"},
          {exchange_succeeded(), "done: TCP tunnel disconnected / connection reset"}}},
        {"both relays at once, the TCP tunnel examined first",
         repeated,
         Branch::tcp_tunnel,
         {{{}, "exchange"},
          {tcp_ended(reset) + udp_ended(reset), "wind down 2000 ms"},
          {exchange_succeeded(), "done: TCP tunnel disconnected / connection reset"}}},
        {"both relays at once, the UDP bridge examined first",
         repeated,
         Branch::udp_bridge,
         {{{}, "exchange"},
          {tcp_ended(reset) + udp_ended(reset), "wind down 2000 ms"},
          {exchange_succeeded(), "done: UDP bridge disconnected / connection reset"}}},
        {"both relays at once, the game examined first but still under way",
         repeated,
         Branch::game,
         {{{}, "exchange"},
          {tcp_ended(reset) + udp_ended(reset), "wind down 2000 ms"},
          {exchange_succeeded(), "done: TCP tunnel disconnected / connection reset"}}},
        {"a failed exchange and a relay's end at once, the game examined first",
         repeated,
         Branch::game,
         {{{}, "exchange"}, {exchange_failed("Game over") + udp_ended(reset), "done: Game over"}}},
        {"a failed exchange and a relay's end at once, the game examined last",
         repeated,
         Branch::udp_bridge,
         {{{}, "exchange"},
          {exchange_failed("Game over") + udp_ended(reset),
           "done: UDP bridge disconnected / connection reset"}}},
        {"an exchange's end with the interrupt, whatever is examined first",
         repeated,
         Branch::tcp_tunnel,
         {{{}, "exchange"}, {exchange_succeeded() + raised() + tcp_ended(reset), "done: interrupted"}}},
        {"a cancellation from outside abandons the exchange at once",
         repeated,
         Branch::game,
         {{{}, "exchange"},
          {cancelled(), "abandon"},
          {exchange_failed("Operation canceled"), "done: interrupted"}}},
        {"a single exchange's success ends it with success",
         single,
         Branch::game,
         {{{}, "exchange"}, {exchange_succeeded(), "done: success"}}},
        {"a single exchange's failure",
         single,
         Branch::game,
         {{{}, "exchange"}, {exchange_failed("refused"), "done: refused"}}},
        {"a single exchange, interrupted",
         single,
         Branch::game,
         {{{}, "exchange"}, {raised(), "wind down 1000 ms"}, {exchange_succeeded(), "done: interrupted"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LifecycleMachine machine(c.exchanges, Graces{1000ms, 2000ms}, [first = c.first] { return first; });
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("wake-up " + std::to_string(i));
            EXPECT_EQ(describe(machine.resume(c.steps[i].wake)), c.steps[i].action);
        }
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
