#include "main/lifecycle.hpp"

#include <deque>
#include <exception>
#include <memory>
#include <random>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "main/game_start.hpp"
#include "network/networking.hpp"
#include "runtime/pause.hpp"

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

// What wakes the lifecycle's loop: the end of one of its branches.
enum class Wake { game, tcp_tunnel, udp_bridge, interrupt, grace };

// Where the branches' ends meet: each is a message for the loop (an exchange at a time, each
// task once, the interrupt and its grace once), and an exchange's result waits beside its
// message. Every message is left on the loop's own thread, and one left while the loop waits
// for it resumes the loop there and then, rather than through the runtime's queue: a step's
// end goes straight on to the next step. Shared with the completions that leave messages, so
// that one that comes after the loop has gone finds it still there, or finds it gone.
struct Mailbox {
    void post(Wake wake)
    {
        messages.push_back(wake);
        if (waiter)
            std::exchange(waiter, nullptr)->resume();
    }

    // Completes once there is a message; only while there is none.
    auto wait()
    {
        auto initiation = [this](auto handler) {
            waiter = std::make_unique<Waiter<decltype(handler)>>(std::move(handler));
        };
        return asio::async_initiate<decltype(asio::use_awaitable), void()>(initiation, asio::use_awaitable);
    }

    // The oldest message; only when there is one.
    Wake next()
    {
        auto wake = messages.front();
        messages.pop_front();
        return wake;
    }

    // The loop's continuation while it waits. It is held here alone: a loop whose context is
    // torn down while it waits is not freed (the program's never is: it runs the lifecycle to
    // its end). Erased by hand, as Boost 1.81's `any_completion_handler` recurses without end
    // when it is moved.
    struct Waiting {
        virtual ~Waiting() = default;
        virtual void resume() = 0;
    };
    template <typename Handler>
    struct Waiter final : Waiting {
        explicit Waiter(Handler waiting) : handler(std::move(waiting)) {}
        void resume() override { std::move(handler)(); }
        Handler handler;
    };

    std::deque<Wake> messages;
    std::unique_ptr<Waiting> waiter;
    Result<void> result;
    std::exception_ptr thrown;
};

// Completion handler of an exchange: its result beside its message.
struct ExchangeEnded {
    std::shared_ptr<Mailbox> mailbox;
    void operator()(std::exception_ptr thrown, Result<void> result) const
    {
        mailbox->thrown = std::move(thrown);
        mailbox->result = std::move(result);
        mailbox->post(Wake::game);
    }
};

// The relay tasks' ends and the interrupt, each a message posted to the loop's executor from
// wherever it happens; an end that comes once the loop has gone is dropped. Watched for as
// long as this lives.
class Watch {
public:
    Watch(const std::shared_ptr<Mailbox>& mailbox, const asio::any_io_executor& executor,
          const TaskHandle& tcp_tunnel, const TaskHandle& udp_bridge, const Interrupt& interrupt)
        : tcp_tunnel_(tcp_tunnel), udp_bridge_(udp_bridge), interrupt_(interrupt)
    {
        auto notify = [weak = std::weak_ptr(mailbox), executor](Wake wake) {
            return [weak, executor, wake] {
                asio::post(executor, [weak, wake] {
                    if (auto alive = weak.lock())
                        alive->post(wake);
                });
            };
        };
        tcp_tunnel_.on_end(notify(Wake::tcp_tunnel));
        udp_bridge_.on_end(notify(Wake::udp_bridge));
        interrupt_.on_raise(notify(Wake::interrupt));
    }
    ~Watch()
    {
        tcp_tunnel_.on_end(nullptr);
        udp_bridge_.on_end(nullptr);
        interrupt_.on_raise(nullptr);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    const TaskHandle& tcp_tunnel_;
    const TaskHandle& udp_bridge_;
    const Interrupt& interrupt_;
};

// Completes once `interrupt` has been raised and `grace` has passed after it, or as soon as it
// is cancelled.
asio::awaitable<void> grace_after(const Interrupt& interrupt, std::chrono::steady_clock::duration grace)
{
    co_await interrupt.wait();
    if (!interrupt.raised())
        co_return;
    co_await pause(grace);
}

}  // namespace

Branch random_first_branch()
{
    thread_local std::minstd_rand engine{std::random_device{}()};
    return Branch{std::uniform_int_distribution<std::size_t>(0, branch_count - 1)(engine)};
}

Decision examine_branches(Branch first, const Branches& branches)
{
    if (branches.interrupted && (!branches.running || branches.grace_over))
        return Error("interrupted");
    for (std::size_t i = 0; i < branch_count; ++i) {
        switch (Branch{(std::to_underlying(first) + i) % branch_count}) {
            case Branch::game:
                if (branches.completed && !branches.interrupted) {
                    if (!*branches.completed)
                        return branches.completed->error();
                    return NextStep{};
                }
                break;
            case Branch::tcp_tunnel:
                if (branches.tcp_tunnel)
                    return disconnection(*branches.tcp_tunnel, "TCP tunnel disconnected");
                break;
            case Branch::udp_bridge:
                if (branches.udp_bridge)
                    return disconnection(*branches.udp_bridge, "UDP bridge disconnected");
                break;
        }
    }
    return KeepWaiting{};
}

asio::awaitable<Error> wait_for_end(const GameOperations& operations, const TaskHandle& tcp_tunnel,
                                    const TaskHandle& udp_bridge, const Interrupt& interrupt,
                                    const FirstBranch& first, std::chrono::steady_clock::duration grace)
{
    auto executor = co_await asio::this_coro::executor;
    auto mailbox = std::make_shared<Mailbox>();
    Watch watch(mailbox, executor, tcp_tunnel, udp_bridge, interrupt);
    asio::cancellation_signal abandon;
    asio::steady_timer grace_timer(executor);
    bool grace_started = false;
    Branches branches;
    bool joined = !operations.join;
    std::exception_ptr thrown;

    auto start_exchange = [&] {
        if (interrupt.raised())
            return;
        const auto& operation = joined ? operations.step : operations.join;
        asio::co_spawn(executor, operation(),
                       asio::bind_cancellation_slot(abandon.slot(), ExchangeEnded{mailbox}));
        branches.running = true;
    };
    // What a wake-up learns: from its message, the exchange's result or the grace's end; from
    // the handles, every relay task's end and the interrupt, whichever message woke it.
    auto take = [&](Wake wake) {
        if (wake == Wake::game) {
            branches.running = false;
            if (mailbox->thrown && !interrupt.raised())
                thrown = std::exchange(mailbox->thrown, nullptr);
            else
                branches.completed = std::move(mailbox->result);
        } else if (wake == Wake::grace) {
            branches.grace_over = true;
        }
        branches.tcp_tunnel = tcp_tunnel.outcome();
        branches.udp_bridge = udp_bridge.outcome();
        branches.interrupted = interrupt.raised();
    };

    std::optional<Error> ended;
    start_exchange();
    while (!ended && !thrown) {
        if (mailbox->messages.empty())
            co_await mailbox->wait();
        take(mailbox->next());
        if (branches.interrupted && branches.running && !grace_started) {
            grace_started = true;
            grace_timer.expires_after(grace);
            grace_timer.async_wait([mailbox](const boost::system::error_code& waited) {
                if (!waited)
                    mailbox->post(Wake::grace);
            });
        }
        auto decision = examine_branches(first(), branches);
        if (auto* decided = std::get_if<Error>(&decision)) {
            ended = std::move(*decided);
        } else if (std::holds_alternative<NextStep>(decision)) {
            branches.completed.reset();
            joined = true;
            start_exchange();
        }
    }

    // An exchange still under way is abandoned, and waited for: what it ended with, an
    // exception of its own included, is dropped.
    if (branches.running) {
        abandon.emit(asio::cancellation_type::terminal);
        while (branches.running) {
            if (mailbox->messages.empty())
                co_await mailbox->wait();
            take(mailbox->next());
        }
    }
    grace_timer.cancel();
    if (!ended)
        std::rethrow_exception(thrown);
    co_return std::move(*ended);
}

asio::awaitable<Result<void>> interruptible(const Interrupt& interrupt,
                                            asio::awaitable<Result<void>> operation,
                                            std::chrono::steady_clock::duration grace)
{
    if (interrupt.raised())
        co_return fail("interrupted");
    auto executor = co_await asio::this_coro::executor;
    // Whichever ends first ends the other: the operation, or the interrupt and the grace after it.
    // Each one named first (GCC 12 `co_await` temporaries).
    auto running = asio::co_spawn(executor, std::move(operation), asio::deferred);
    auto graced = asio::co_spawn(executor, grace_after(interrupt, grace), asio::deferred);
    auto group = asio::experimental::make_parallel_group(std::move(running), std::move(graced));
    auto [order, thrown, result, grace_thrown] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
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
    if (auto connected = co_await interruptible(interrupt, std::move(connecting), interrupt_grace);
        !connected)
        co_return std::move(connected.error());
    auto creating = client.create_game();
    if (auto created = co_await interruptible(interrupt, std::move(creating), interrupt_grace); !created)
        co_return std::move(created.error());

    // The handles are released on every way out below: the tasks are detached, not stopped.
    auto networking = Networking::start(settings, std::move(workers), console);
    traffic = networking.traffic;
    const GameOperations operations{[&client] { return client.join_game(); },
                                    [&client] { return client.step(); }};
    const FirstBranch first = random_first_branch;
    co_return co_await wait_for_end(operations, networking.tcp_tunnel, networking.udp_bridge, interrupt,
                                    first, interrupt_grace);
}

}  // namespace sc2v
