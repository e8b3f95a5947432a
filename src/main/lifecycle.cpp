#include "main/lifecycle.hpp"

#include <exception>
#include <memory>
#include <random>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "network/networking.hpp"

namespace asio = boost::asio;

namespace sc2v {

namespace {

// The error that ends the lifecycle when a relay task has ended: `message` over the task's
// error when it had one, otherwise `message` alone.
Error disconnection(const TaskOutcome& outcome, const char* message)
{
    if (!outcome.is_abnormal() && !outcome.is_success())
        return outcome.error().context(message);
    return Error(message);
}

// What the relay tasks' ends decide while a step runs. A task's end wakes the loop on its
// executor, where it examines the branches (the step's has not completed, or the loop would
// be running) and, when a task decides, abandons the step.
class TaskWatch {
public:
    TaskWatch(const TaskHandle& tcp_tunnel, const TaskHandle& udp_bridge, const FirstBranch& first)
        : tcp_tunnel_(tcp_tunnel), udp_bridge_(udp_bridge), first_(first)
    {
    }

    // Watches both tasks from `executor`; an end that comes once the watch has gone is dropped.
    static void start(const std::shared_ptr<TaskWatch>& watch, const asio::any_io_executor& executor)
    {
        auto wake = [weak = std::weak_ptr(watch), executor] {
            asio::post(executor, [weak] {
                if (auto alive = weak.lock())
                    alive->task_ended();
            });
        };
        watch->tcp_tunnel_.on_end(wake);
        watch->udp_bridge_.on_end(wake);
    }

    ~TaskWatch()
    {
        tcp_tunnel_.on_end(nullptr);
        udp_bridge_.on_end(nullptr);
    }
    TaskWatch(const TaskWatch&) = delete;
    TaskWatch& operator=(const TaskWatch&) = delete;

    // Where the rounds of the loop are told that the running step is abandoned.
    asio::cancellation_slot step_slot() { return abandon_.slot(); }

    // The error a task's end decided on, if one has.
    std::optional<Error>& decided() { return decided_; }

private:
    void task_ended()
    {
        if (decided_)
            return;
        auto decision =
            examine_branches(first_(), std::nullopt, tcp_tunnel_.outcome(), udp_bridge_.outcome());
        if (auto* error = std::get_if<Error>(&decision)) {
            decided_ = std::move(*error);
            abandon_.emit(asio::cancellation_type::terminal);
        }
    }

    const TaskHandle& tcp_tunnel_;
    const TaskHandle& udp_bridge_;
    const FirstBranch& first_;
    std::optional<Error> decided_;
    asio::cancellation_signal abandon_;
};

// The rounds of the wait loop: a new step each, whose end is a wake-up. They run in a coroutine
// of their own, so that a task's end can abandon the step that runs: the watch's cancellation
// reaches whatever the step waits for. Ends with the error a wake-up decided on, or as soon as
// a step ends after a task's end has decided (the watch then holds the error).
asio::awaitable<std::optional<Error>> step_rounds(const StepOperation& step, const TaskHandle& tcp_tunnel,
                                                  const TaskHandle& udp_bridge, const FirstBranch& first,
                                                  TaskWatch& watch)
{
    for (;;) {
        auto stepped = co_await step();
        if (watch.decided())
            co_return std::nullopt;
        auto decision = examine_branches(first(), stepped, tcp_tunnel.outcome(), udp_bridge.outcome());
        if (auto* error = std::get_if<Error>(&decision))
            co_return std::move(*error);
    }
}

// Completes once `interrupt` has been raised and `grace` has passed after it, or as soon as it
// is cancelled.
asio::awaitable<void> grace_after(Interrupt& interrupt, std::chrono::steady_clock::duration grace)
{
    co_await interrupt.wait();
    if (!interrupt.raised())
        co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, grace);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

Branch random_first_branch()
{
    thread_local std::minstd_rand engine{std::random_device{}()};
    return Branch{std::uniform_int_distribution<std::size_t>(0, branch_count - 1)(engine)};
}

Decision examine_branches(Branch first, const std::optional<Result<void>>& step,
                          const std::optional<TaskOutcome>& tcp_tunnel,
                          const std::optional<TaskOutcome>& udp_bridge)
{
    for (std::size_t i = 0; i < branch_count; ++i) {
        switch (Branch{(std::to_underlying(first) + i) % branch_count}) {
            case Branch::step:
                if (step) {
                    if (!*step)
                        return step->error();
                    return NextStep{};
                }
                break;
            case Branch::tcp_tunnel:
                if (tcp_tunnel)
                    return disconnection(*tcp_tunnel, "TCP tunnel disconnected");
                break;
            case Branch::udp_bridge:
                if (udp_bridge)
                    return disconnection(*udp_bridge, "UDP bridge disconnected");
                break;
        }
    }
    return KeepWaiting{};
}

asio::awaitable<Error> wait_for_end(const StepOperation& step, const TaskHandle& tcp_tunnel,
                                    const TaskHandle& udp_bridge, const FirstBranch& first)
{
    auto executor = co_await asio::this_coro::executor;
    // Kept across the rounds: only the step is new in each.
    auto watch = std::make_shared<TaskWatch>(tcp_tunnel, udp_bridge, first);
    TaskWatch::start(watch, executor);
    std::optional<Error> ended;
    std::exception_ptr thrown;
    // Waited for here, the rounds have ended, their step included, when the loop returns.
    try {
        ended =
            co_await asio::co_spawn(executor, step_rounds(step, tcp_tunnel, udp_bridge, first, *watch),
                                    asio::bind_cancellation_slot(watch->step_slot(), asio::use_awaitable));
    } catch (...) {
        thrown = std::current_exception();
    }
    // What an abandoned step ended with, an exception of its own included, is dropped.
    if (watch->decided())
        co_return std::move(*watch->decided());
    if (thrown)
        std::rethrow_exception(thrown);
    co_return std::move(*ended);
}

asio::awaitable<Result<void>> interruptible(Interrupt& interrupt, asio::awaitable<Result<void>> operation,
                                            std::chrono::steady_clock::duration grace)
{
    if (interrupt.raised())
        co_return fail("interrupted");
    auto executor = co_await asio::this_coro::executor;
    // Whichever ends first ends the other: the operation, or the interrupt and the grace after it.
    auto [order, thrown, result, grace_thrown] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, std::move(operation), asio::deferred),
            asio::co_spawn(executor, grace_after(interrupt, grace), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (interrupt.raised())
        co_return fail("interrupted");
    if (thrown)
        std::rethrow_exception(thrown);
    co_return std::move(result);
}

asio::awaitable<Error> run_game(Game& game, Sc2Client& client, SharedSettings settings,
                                asio::any_io_executor workers, std::shared_ptr<const Traffic>& traffic,
                                Interrupt& interrupt)
{
    if (auto launched = co_await game.launch_game(); !launched)
        co_return std::move(launched.error());
    if (auto connected = co_await interruptible(interrupt, client.connect(), interrupt_grace); !connected)
        co_return std::move(connected.error());
    if (auto created = co_await interruptible(interrupt, client.create_game(), interrupt_grace); !created)
        co_return std::move(created.error());

    // The handles are released on every way out below: the tasks are detached, not stopped.
    auto networking = Networking::start(settings, std::move(workers));
    traffic = networking.traffic;
    if (auto joined = co_await interruptible(interrupt, client.join_game(), interrupt_grace); !joined)
        co_return std::move(joined.error());
    co_return co_await wait_for_end(
        [&client, &interrupt] { return interruptible(interrupt, client.step(), interrupt_grace); },
        networking.tcp_tunnel, networking.udp_bridge, random_first_branch);
}

}  // namespace sc2v
