#include "main/lifecycle.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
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

// Where the lifecycle's branches leave what happened, for the loop's next wake-up, on the
// loop's own thread. What is left while the loop waits resumes it there and then, rather than
// through the runtime's queue (as a channel would, which costs every step a look at the
// descriptors before the next step's request): a step's end goes straight on to the next step.
// Held by the loop; what leaves something after the loop may have gone holds a `weak_ptr`. The
// loop's continuation is held here alone while it waits: a loop whose context is torn down
// while it waits is not freed (the program runs the lifecycle to its end, and a test's bound
// cancels it, which resumes it).
class Inbox : public std::enable_shared_from_this<Inbox> {
public:
    explicit Inbox(asio::any_io_executor executor) : executor_(std::move(executor)) {}

    // Adds what `mark` writes into the next wake-up, and resumes the loop if it waits.
    template <typename Mark>
    void put(Mark mark)
    {
        mark(next_);
        if (!waiting_)
            return;
        if (waiting_slot_.is_connected())
            waiting_slot_.clear();
        std::exchange(waiting_, nullptr)();
    }

    // What happened since the last `take`: completes at once when something has, otherwise once
    // something does, or as the wait is cancelled (which is then what happened). One wait at a time.
    asio::awaitable<Wake> take()
    {
        if (next_.empty())
            co_await wait();
        co_return take_now();
    }

    // What happened since the last `take`, without waiting.
    Wake take_now() { return std::exchange(next_, Wake{}); }

private:
    asio::awaitable<void> wait()
    {
        auto initiation = [this](auto handler) {
            waiting_slot_ = asio::get_associated_cancellation_slot(handler);
            // Left through the queue: the cancellation's caller is still inside the slot.
            if (waiting_slot_.is_connected())
                waiting_slot_.assign([weak = weak_from_this()](asio::cancellation_type_t) {
                    if (auto alive = weak.lock())
                        asio::post(alive->executor_, [weak] {
                            if (auto still = weak.lock())
                                still->put([](Wake& wake) { wake.cancelled = true; });
                        });
                });
            waiting_ = std::move(handler);
        };
        return asio::async_initiate<const asio::use_awaitable_t<>, void()>(initiation, asio::use_awaitable);
    }

    asio::any_io_executor executor_;
    Wake next_;
    std::move_only_function<void()> waiting_;
    asio::cancellation_slot waiting_slot_;
};

// Completion handler of an exchange: its end, into the inbox.
struct ExchangeEnded {
    std::shared_ptr<Inbox> inbox;
    void operator()(std::exception_ptr thrown, Result<void> result) const
    {
        inbox->put([&](Wake& wake) { wake.exchange = ExchangeEnd{std::move(thrown), std::move(result)}; });
    }
};

// Calls `mark` on `inbox` on the loop's `executor`, from wherever it is called; once the loop
// has gone, nothing.
template <typename Mark>
auto put_on(const std::shared_ptr<Inbox>& inbox, const asio::any_io_executor& executor, Mark mark)
{
    return [weak = std::weak_ptr(inbox), executor, mark] {
        asio::post(executor, [weak, mark] {
            if (auto alive = weak.lock())
                alive->put(mark);
        });
    };
}

// An exchange of the game's that takes a partial cancellation as a request to wind down, and
// looks at it itself rather than being thrown out of its next wait.
asio::awaitable<Result<void>> winding_down(asio::awaitable<Result<void>> exchange)
{
    co_await asio::this_coro::reset_cancellation_state(asio::enable_partial_cancellation());
    co_await asio::this_coro::throw_if_cancelled(false);
    co_return co_await std::move(exchange);
}

// Runs `machine` to its end: gathers each wake-up from the branches (each exchange that
// `next()` makes, the relay tasks when given, `interrupt`, the grace's timer) and carries out
// what the machine answers. Yields the machine's end once the exchange under way has ended.
// Spawned as a coroutine of its own (see `run_to_end`), so that a cancellation does not throw
// it out of its waits for the exchange it still has to see end.
template <typename NextExchange>
asio::awaitable<Result<void>> run_machine(LifecycleMachine machine, NextExchange next,
                                          const Interrupt& interrupt, const TaskHandle* tcp_tunnel,
                                          const TaskHandle* udp_bridge)
{
    co_await asio::this_coro::throw_if_cancelled(false);
    auto executor = co_await asio::this_coro::executor;
    auto inbox = std::make_shared<Inbox>(executor);
    auto interrupt_watch =
        interrupt.on_raise(put_on(inbox, executor, [](Wake& wake) { wake.interrupt = true; }));
    Event::Watch tcp_watch;
    Event::Watch udp_watch;
    if (tcp_tunnel)
        tcp_watch = tcp_tunnel->on_end(
            put_on(inbox, executor, [tcp_tunnel](Wake& wake) { wake.tcp_tunnel = tcp_tunnel->outcome(); }));
    if (udp_bridge)
        udp_watch = udp_bridge->on_end(
            put_on(inbox, executor, [udp_bridge](Wake& wake) { wake.udp_bridge = udp_bridge->outcome(); }));
    asio::cancellation_signal to_exchange;
    asio::steady_timer grace(executor);
    // What had happened before the watches were set reaches the inbox first, so that the first
    // wake-up holds it.
    co_await asio::post(executor, use_tuple);

    auto wake = inbox->take_now();
    for (;;) {
        auto action = machine.resume(std::move(wake));
        switch (action.type) {
            using Type = LifecycleAction::Type;
            case Type::exchange:
                asio::co_spawn(executor, next(),
                               asio::bind_cancellation_slot(to_exchange.slot(), ExchangeEnded{inbox}));
                break;
            case Type::wind_down:
                to_exchange.emit(asio::cancellation_type::partial);
                grace.expires_after(action.grace);
                grace.async_wait([weak = std::weak_ptr(inbox)](const boost::system::error_code& waited) {
                    if (auto alive = weak.lock(); alive && !waited)
                        alive->put([](Wake& over) { over.grace_over = true; });
                });
                break;
            case Type::abandon:
                to_exchange.emit(asio::cancellation_type::terminal);
                break;
            case Type::wait:
                break;
            case Type::done:
                grace.cancel();
                if (action.thrown)
                    std::rethrow_exception(action.thrown);
                co_return std::move(action.result);
        }
        wake = co_await inbox->take();
    }
}

// Runs `machine` as `run_machine` does, on the caller's executor; a cancellation of the caller
// reaches it.
template <typename NextExchange>
asio::awaitable<Result<void>> run_to_end(LifecycleMachine machine, NextExchange next,
                                         const Interrupt& interrupt, const TaskHandle* tcp_tunnel = nullptr,
                                         const TaskHandle* udp_bridge = nullptr)
{
    auto executor = co_await asio::this_coro::executor;
    // Named first (GCC 12 `co_await` temporaries).
    auto running = run_machine(std::move(machine), std::move(next), interrupt, tcp_tunnel, udp_bridge);
    co_return co_await asio::co_spawn(executor, std::move(running), asio::use_awaitable);
}

}  // namespace

asio::awaitable<Error> wait_for_end(const GameOperations& operations, const TaskHandle& tcp_tunnel,
                                    const TaskHandle& udp_bridge, const Interrupt& interrupt,
                                    const FirstBranch& first, Graces graces)
{
    auto next = [&operations, joined = !operations.join]() mutable {
        const auto& exchange = joined ? operations.step : operations.join;
        joined = true;
        return winding_down(exchange());
    };
    // Named first (GCC 12 `co_await` temporaries).
    auto running = run_to_end(LifecycleMachine(LifecycleMachine::Exchanges::repeated, graces, first),
                              std::move(next), interrupt, &tcp_tunnel, &udp_bridge);
    auto ended = co_await std::move(running);
    co_return std::move(ended.error());
}

asio::awaitable<Result<void>> interruptible(const Interrupt& interrupt,
                                            asio::awaitable<Result<void>> operation, Graces graces)
{
    auto next = [&operation] { return std::move(operation); };
    // Named first (GCC 12 `co_await` temporaries).
    auto running =
        run_to_end(LifecycleMachine(LifecycleMachine::Exchanges::single, graces, random_first_branch),
                   std::move(next), interrupt);
    co_return co_await std::move(running);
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
