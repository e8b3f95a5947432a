// The game lifecycle's answer to an interrupt and to a relay task's end, against the game
// simulator: what it awaits is given its grace and abandoned after it, and the connection can
// still be used (and closed with a close message) whenever the game answered in time. The
// interrupt is raised from a thread of its own, as the platform's handler raises it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/sc2_client.hpp"
#include "main/interrupt.hpp"
#include "main/lifecycle.hpp"
#include "runtime/event.hpp"
#include "support/coro_test.hpp"
#include "support/ports.hpp"
#include "support/scripted_console.hpp"
#include "support/sim_process.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace sc2v {
namespace {

// A relay task that ends once `gone` happens.
asio::awaitable<Result<void>> ends_with(const Event& gone)
{
    co_await gone.wait();
    co_return fail("connection reset");
}

asio::awaitable<Result<void>> never_ending()
{
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await timer.async_wait(asio::use_awaitable);
    co_return Result<void>{};
}

// Waits (bounded) until the simulator has recorded `count` requests.
bool wait_for_requests(const test::SimProcess& sim, std::size_t count)
{
    for (int i = 0; i < 2000; ++i) {
        auto record = sim.record();
        auto requests =
            std::ranges::count_if(record, [](const auto& line) { return line.starts_with("request "); });
        if (static_cast<std::size_t>(requests) >= count)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

class InterruptedGame : public test::CoroTest {
protected:
    std::unique_ptr<Sc2Client> connected_to(const test::SimProcess& sim)
    {
        auto client = test::connected_client(ctx_, sim, console_);
        console_.fresh_out();
        return client;
    }

    // The lifecycle from the steps on, with a UDP bridge that does not end and a TCP tunnel that
    // ends once `tunnel_gone` happens (never without it).
    Error play(Sc2Client& client, Interrupt& interrupt, Graces graces, const Event* tunnel_gone = nullptr)
    {
        auto tcp =
            spawn_task(workers_.get_executor(), tunnel_gone ? ends_with(*tunnel_gone) : never_ending());
        auto udp = spawn_task(workers_.get_executor(), never_ending());
        const GameOperations operations{nullptr, [&client] { return client.step(); }};
        auto error = run(wait_for_end(operations, tcp, udp, interrupt, random_first_branch, graces));
        EXPECT_FALSE(udp.done()) << "the relay tasks are left running";
        return error;
    }

    // Disconnects as the clean-up does; true when the close message went out.
    bool disconnect(Sc2Client& client)
    {
        auto closed = run(client.disconnect());
        EXPECT_EQ(console_.fresh_out(), "Disconnecting...\n");
        return closed.has_value();
    }

    test::ScriptedConsole console_;  // what the clients print
    asio::thread_pool workers_{1};
};

// The exchange under way as the game ends, on an interrupt or on the relay's side, is let
// finish within its grace, so that the connection can still carry the requests that follow
// the game; one the game does not answer is abandoned, and the client drops the connection.
TEST_F(InterruptedGame, TheExchangeUnderWayIsLetFinishWithinItsGraceAndTheConnectionKeptWheneverItIs)
{
    enum class End { interrupt, tunnel };
    struct Case {
        const char* what;
        End end;
        std::vector<std::string> game;
        std::size_t requests_before;  // the game ends once the game has had this many
        std::chrono::milliseconds grace;
        bool kept;
    };
    // A grace longer than the test's bound: waiting it out after the step completed would fail the test.
    const Case cases[] = {
        {"interrupted, steps answered at once", End::interrupt, {}, 10, 60s, true},
        {"interrupted, an exchange answered within the grace",
         End::interrupt,
         {"--slow-step-ms", "300"},
         1,
         60s,
         true},
        {"interrupted, an exchange the game does not answer",
         End::interrupt,
         {"--slow-step-ms", "3600000"},
         1,
         200ms,
         false},
        {"the tunnel ended, steps answered at once", End::tunnel, {}, 10, 60s, true},
        {"the tunnel ended, a step answered within the grace",
         End::tunnel,
         {"--slow-step-ms", "300"},
         2,
         60s,
         true},
        {"the tunnel ended, a step the game does not answer",
         End::tunnel,
         {"--slow-step-ms", "3600000"},
         1,
         200ms,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto switches = c.game;
        switches.push_back("--in-game");  // these games are only stepped
        test::SimProcess sim(switches);
        auto client = connected_to(sim);
        Interrupt interrupt;
        Event tunnel_gone;
        std::jthread ending([&] {
            EXPECT_TRUE(wait_for_requests(sim, c.requests_before));
            if (c.end == End::interrupt)
                interrupt.raise();
            else
                tunnel_gone.set();
        });
        const auto interrupted = c.end == End::interrupt;
        auto graces =
            interrupted ? Graces{c.grace, std::chrono::hours(1)} : Graces{std::chrono::hours(1), c.grace};
        auto error = play(*client, interrupt, graces, interrupted ? nullptr : &tunnel_gone);
        EXPECT_EQ(error.message(), interrupted ? "interrupted" : "TCP tunnel disconnected");
        EXPECT_EQ(client->connected(), c.kept);
        if (c.kept) {
            // The next exchange finds its own answer: nothing of the last step was left unread.
            auto steps = client->pacer().step_count();
            EXPECT_TRUE(run(client->step()));
            EXPECT_EQ(client->pacer().step_count(), steps + 1);
        } else {
            auto after = run(client->step());
            ASSERT_FALSE(after);
            EXPECT_EQ(after.error().message(), "SC2 client is not connected");
        }
        EXPECT_TRUE(disconnect(*client));
        if (c.kept) {
            EXPECT_TRUE(sim.wait_for_record("close none"));
        }
    }
}

TEST_F(InterruptedGame, ConnectingIsAbandonedWithoutAnotherAttempt)
{
    // Nobody listens, and the pause between attempts would outlast the test.
    Sc2Client client(test::settings_for(test::free_tcp_port()), console_,
                     ConnectTiming{std::chrono::hours(1), std::chrono::hours(1)});
    Interrupt interrupt;
    std::jthread handler([&] {
        std::this_thread::sleep_for(200ms);
        interrupt.raise();
    });
    auto connected = run(interruptible(interrupt, client.connect(), Graces{100ms, 100ms}));
    const auto out = console_.fresh_out();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().message(), "interrupted");
    EXPECT_TRUE(
        out.starts_with("Connecting to StarCraft II...\nError on attempt to connect to StarCraft II: "))
        << out;
    EXPECT_EQ(std::ranges::count(out, '\n'), 2) << out;
}

TEST_F(InterruptedGame, OnceInterruptedNothingMoreIsAskedOfTheGame)
{
    test::SimProcess sim;
    auto client = connected_to(sim);
    Interrupt interrupt;
    interrupt.raise();
    auto joined = run(interruptible(interrupt, client->join_game(), Graces{60s, 60s}));
    EXPECT_EQ(console_.fresh_out(), "") << "the join was not started";
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error().message(), "interrupted");
    EXPECT_TRUE(disconnect(*client));
    EXPECT_TRUE(sim.wait_for_record("close none"));
    for (const auto& line : sim.record())
        EXPECT_FALSE(line.starts_with("request ")) << line;
}

// When the console window closes, the process ends as soon as the platform's handler returns:
// the handler is held until the record is finished, the clean-up's last step.
TEST_F(InterruptedGame, AnInterruptThatEndsTheProcessHoldsItUntilTheRecordIsFinished)
{
    test::SimProcess sim({"--in-game"});  // only stepped
    auto client = connected_to(sim);
    InterruptHandler handler(console_);
    handler.enter(RunPhase::game);
    std::atomic<bool> returned{false};
    std::jthread platform([&] {
        EXPECT_TRUE(wait_for_requests(sim, 5));
        EXPECT_EQ(handler.take(InterruptKind::process_end, 0), InterruptAction::end_game_and_hold);
        handler.hold();
        returned = true;
    });
    // However the test ends, the handler is let go before it is joined.
    struct EndAtEnd {
        InterruptHandler& handler;
        ~EndAtEnd() { handler.enter(RunPhase::ended); }
    } end_at_end{handler};
    EXPECT_EQ(play(*client, handler.interrupt(), Graces{60s, 60s}).message(), "interrupted");
    handler.enter(RunPhase::clean_up);
    EXPECT_TRUE(disconnect(*client));
    EXPECT_TRUE(sim.wait_for_record("close none"));
    EXPECT_FALSE(returned) << "the handler let the process end before the clean-up had finished";

    handler.enter(RunPhase::ended);
    platform.join();
    EXPECT_TRUE(returned);
}

}  // namespace
}  // namespace sc2v
