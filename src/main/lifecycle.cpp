#include "main/lifecycle.hpp"

#include <exception>
#include <memory>
#include <random>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "main/game_start.hpp"
#include "network/networking.hpp"
#include "runtime/use_tuple.hpp"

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

// What `interruptible` keeps while its operation runs, on the operation's executor: the signal
// that winds the operation down (a partial cancellation) and abandons it (a terminal one), and
// the timer of the grace between the two.
class Graced : public std::enable_shared_from_this<Graced> {
public:
    explicit Graced(const asio::any_io_executor& executor) : grace_(executor) {}

    asio::cancellation_slot slot() { return to_operation_.slot(); }

    // Asks the operation to wind down and abandons it after `grace`; only the first request counts.
    void wind_down(std::chrono::steady_clock::duration grace)
    {
        if (ended_ || winding_down_)
            return;
        winding_down_ = true;
        to_operation_.emit(asio::cancellation_type::partial);
        grace_.expires_after(grace);
        grace_.async_wait([self = shared_from_this()](const boost::system::error_code& waited) {
            if (!waited)
                self->abandon();
        });
    }

    void abandon()
    {
        if (!ended_)
            to_operation_.emit(asio::cancellation_type::terminal);
    }

    void end()
    {
        ended_ = true;
        grace_.cancel();
        interrupt_watch.reset();
    }

    // The interrupt's watch, for as long as the operation runs.
    Event::Watch interrupt_watch;

private:
    asio::cancellation_signal to_operation_;
    asio::steady_timer grace_;
    bool winding_down_ = false;
    bool ended_ = false;
};

// Runs `operation` as `interruptible` says, and completes with what escaped it and its result.
auto run_graced(const Interrupt& interrupt, asio::awaitable<Result<void>> operation, Graces graces,
                const asio::any_io_executor& executor)
{
    auto initiation = [&interrupt, graces, executor](auto handler, asio::awaitable<Result<void>> running) {
        auto graced = std::make_shared<Graced>(executor);
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            slot.assign([graced, graces](asio::cancellation_type_t type) {
                if ((type & asio::cancellation_type::terminal) != asio::cancellation_type::none)
                    graced->abandon();
                else
                    graced->wind_down(graces.wind_down);
            });
        }
        auto ended = [graced, slot, handler = std::move(handler)](std::exception_ptr thrown,
                                                                  Result<void> result) mutable {
            graced->end();
            if (slot.is_connected())
                slot.clear();
            std::move(handler)(std::move(thrown), std::move(result));
        };
        asio::co_spawn(executor, std::move(running),
                       asio::bind_cancellation_slot(graced->slot(), std::move(ended)));
        // Watched once the operation has started; the interrupt is raised on a thread of its own.
        graced->interrupt_watch = interrupt.on_raise([weak = std::weak_ptr(graced), executor, graces] {
            asio::post(executor, [weak, graces] {
                if (auto alive = weak.lock())
                    alive->wind_down(graces.interrupt);
            });
        });
    };
    return asio::async_initiate<decltype(use_tuple), void(std::exception_ptr, Result<void>)>(
        initiation, use_tuple, std::move(operation));
}

// The game's branch: the join (when there is one), then a new step at a time, until an exchange
// fails, or the interrupt is raised or the branch is wound down (a partial cancellation), after
// which it starts no exchange and ends once the one under way has. Yields the failed exchange's
// error, or success.
asio::awaitable<Result<void>> play(const GameOperations& operations, const Interrupt& interrupt)
{
    // The exchanges take a partial cancellation as a request to wind down; the branch then looks
    // at its cancellation between exchanges rather than being thrown out of the next one.
    co_await asio::this_coro::reset_cancellation_state(asio::enable_partial_cancellation());
    co_await asio::this_coro::throw_if_cancelled(false);
    auto state = co_await asio::this_coro::cancellation_state;
    bool joined = !operations.join;
    while (!interrupt.raised() && state.cancelled() == asio::cancellation_type::none) {
        // Named first (GCC 12 `co_await` temporaries).
        auto exchange = joined ? operations.step() : operations.join();
        if (auto exchanged = co_await std::move(exchange); !exchanged)
            co_return exchanged;
        joined = true;
    }
    co_return Result<void>{};
}

// The game's branch under the interrupt, wound down by a partial cancellation.
asio::awaitable<Result<void>> play_interruptible(const GameOperations& operations, const Interrupt& interrupt,
                                                 Graces graces)
{
    co_await asio::this_coro::reset_cancellation_state(asio::enable_partial_cancellation());
    // Named first (GCC 12 `co_await` temporaries).
    auto playing = play(operations, interrupt);
    co_return co_await interruptible(interrupt, std::move(playing), graces);
}

// Completes once `task` has ended, or on any cancellation.
asio::awaitable<void> task_end(const TaskHandle& task)
{
    co_await asio::this_coro::reset_cancellation_state(asio::enable_partial_cancellation());
    co_await task.wait();
}

}  // namespace

Branch random_first_branch()
{
    thread_local std::minstd_rand engine{std::random_device{}()};
    return Branch{std::uniform_int_distribution<std::size_t>(0, branch_count - 1)(engine)};
}

Error decide_end(Branch first, const Completed& completed)
{
    if (completed.game && completed.interrupted)
        return Error("interrupted");
    for (std::size_t i = 0; i < branch_count; ++i) {
        switch (Branch{(std::to_underlying(first) + i) % branch_count}) {
            case Branch::game:
                if (completed.game)
                    return *completed.game;
                break;
            case Branch::tcp_tunnel:
                if (completed.tcp_tunnel)
                    return disconnection(*completed.tcp_tunnel, "TCP tunnel disconnected");
                break;
            case Branch::udp_bridge:
                if (completed.udp_bridge)
                    return disconnection(*completed.udp_bridge, "UDP bridge disconnected");
                break;
        }
    }
    return Error("interrupted");
}

asio::awaitable<Error> wait_for_end(const GameOperations& operations, const TaskHandle& tcp_tunnel,
                                    const TaskHandle& udp_bridge, const Interrupt& interrupt,
                                    const FirstBranch& first, Graces graces)
{
    auto executor = co_await asio::this_coro::executor;
    // Each named first (GCC 12 `co_await` temporaries).
    auto game = asio::co_spawn(executor, play_interruptible(operations, interrupt, graces), asio::deferred);
    auto tcp_end = asio::co_spawn(executor, task_end(tcp_tunnel), asio::deferred);
    auto udp_end = asio::co_spawn(executor, task_end(udp_bridge), asio::deferred);
    auto group =
        asio::experimental::make_parallel_group(std::move(game), std::move(tcp_end), std::move(udp_end));
    // The first branch to end winds the others down: the game's exchange under way is let finish.
    auto [order, thrown, played, tcp_thrown, udp_thrown] = co_await group.async_wait(
        asio::experimental::wait_for_one(asio::cancellation_type::partial), asio::use_awaitable);

    Completed completed{.game = std::nullopt,
                        .interrupted = interrupt.raised(),
                        .tcp_tunnel = tcp_tunnel.outcome(),
                        .udp_bridge = udp_bridge.outcome()};
    if (order[0] == 0) {
        if (thrown)
            std::rethrow_exception(thrown);
        if (!played)
            completed.game = std::move(played.error());
    }
    co_return decide_end(first(), completed);
}

asio::awaitable<Result<void>> interruptible(const Interrupt& interrupt,
                                            asio::awaitable<Result<void>> operation, Graces graces)
{
    if (interrupt.raised())
        co_return fail("interrupted");
    auto executor = co_await asio::this_coro::executor;
    // Named first (GCC 12 `co_await` temporaries).
    auto graced = run_graced(interrupt, std::move(operation), graces, executor);
    auto [thrown, result] = co_await std::move(graced);
    if (interrupt.raised())
        co_return fail("interrupted");
    if (thrown)
        std::rethrow_exception(thrown);
    co_return std::move(result);
}

asio::awaitable<Error> run_game(Game& game, Sc2Client& client, SharedSettings settings,
                                asio::any_io_executor workers, ConsoleOutput& console,
                                std::shared_ptr<const Traffic>& traffic, Interrupt& interrupt)
{
    if (auto launched = co_await game.launch_game(); !launched)
        co_return std::move(launched.error());
    // Each exchange named first (GCC 12 `co_await` temporaries).
    auto connecting = connect_to_game(client, game);
    if (auto connected = co_await interruptible(interrupt, std::move(connecting)); !connected)
        co_return std::move(connected.error());
    auto creating = client.create_game();
    if (auto created = co_await interruptible(interrupt, std::move(creating)); !created)
        co_return std::move(created.error());

    // The handles are released on every way out below: the tasks are detached, not stopped.
    auto networking = Networking::start(settings, std::move(workers), console);
    traffic = networking.traffic;
    const GameOperations operations{[&client] { return client.join_game(); },
                                    [&client] { return client.step(); }};
    const FirstBranch first = random_first_branch;
    co_return co_await wait_for_end(operations, networking.tcp_tunnel, networking.udp_bridge, interrupt,
                                    first);
}

}  // namespace sc2v
