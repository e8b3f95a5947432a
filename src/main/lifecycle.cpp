#include "main/lifecycle.hpp"

#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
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

}  // namespace

std::size_t random_first_branch()
{
    thread_local std::minstd_rand engine{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, 2)(engine);
}

asio::awaitable<Error> wait_for_end(const StepOperation& step, const TaskHandle& tcp_tunnel,
                                    const TaskHandle& udp_bridge, const FirstBranch& first)
{
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto [order, step_exception, step_result, tcp_exception, udp_exception] =
            co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, step(), asio::deferred),
                                                             asio::co_spawn(executor, tcp_tunnel.wait(), asio::deferred),
                                                             asio::co_spawn(executor, udp_bridge.wait(), asio::deferred))
                .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        // A step abandoned by the group may end with an exception of its own; only one
        // that ended the round first is real.
        bool step_completed = order[0] == 0;
        if (step_completed && step_exception)
            std::rethrow_exception(step_exception);

        auto start = first();
        for (std::size_t i = 0; i < 3; ++i) {
            auto branch = (start + i) % 3;
            if (branch == 0 && step_completed) {
                if (!step_result)
                    co_return std::move(step_result.error());
                break;  // the step succeeded: the next round begins with a new step
            }
            if (branch == 1)
                if (auto outcome = tcp_tunnel.outcome())
                    co_return disconnection(*outcome, "TCP tunnel disconnected");
            if (branch == 2)
                if (auto outcome = udp_bridge.outcome())
                    co_return disconnection(*outcome, "UDP bridge disconnected");
        }
    }
}

asio::awaitable<Error> run_game(Game& game, Sc2Client& client, SharedSettings settings,
                                asio::any_io_executor workers)
{
    if (auto launched = co_await game.launch_game(); !launched)
        co_return std::move(launched.error());
    if (auto connected = co_await client.connect(); !connected)
        co_return std::move(connected.error());
    if (auto created = co_await client.create_game(); !created)
        co_return std::move(created.error());

    // The handles are released on every way out below: the tasks are detached, not stopped.
    auto networking = Networking::start(settings, std::move(workers));
    if (auto joined = co_await client.join_game(); !joined)
        co_return std::move(joined.error());
    co_return co_await wait_for_end([&client] { return client.step(); }, networking.tcp_tunnel,
                                    networking.udp_bridge, random_first_branch);
}

}  // namespace sc2v
