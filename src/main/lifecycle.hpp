#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "client/sc2_client.hpp"
#include "common/error.hpp"
#include "config/settings.hpp"
#include "game/game.hpp"
#include "main/interrupt.hpp"
#include "network/traffic.hpp"
#include "platform/console.hpp"
#include "runtime/task.hpp"

namespace sc2v {

// Plays one game: starts it, connects to its API, creates the game, starts the network
// relay on `workers`, joins, and steps the game in real time until the join or a step fails,
// a relay task ends (the join still under way included) or `interrupt` is raised
// ("interrupted"). It has no other way out, so it always yields an error. The game process
// and the relay tasks are left running; the caller cleans up. The relay prints on `console`,
// which must outlive its tasks. Lends the relay's traffic counters to `traffic` once the relay
// has started.
boost::asio::awaitable<Error> run_game(Game& game, Sc2Client& client, SharedSettings settings,
                                       boost::asio::any_io_executor workers, ConsoleOutput& console,
                                       std::shared_ptr<const Traffic>& traffic, Interrupt& interrupt);

// How long an exchange with the game that is under way when the interrupt comes is given to
// complete: the game answers at once, and a connection whose exchange completed can still be
// closed with a close message.
inline constexpr std::chrono::milliseconds interrupt_grace{1000};

// Runs `operation` and yields its result, unless `interrupt` is raised: the operation is then
// given `grace` to complete, and abandoned after it (what it awaits is cancelled, and it has
// ended when this completes), and this yields "interrupted" either way. With the interrupt
// already raised, the operation is not started. An exception that escapes the operation
// before the interrupt is passed on.
boost::asio::awaitable<Result<void>> interruptible(const Interrupt& interrupt,
                                                   boost::asio::awaitable<Result<void>> operation,
                                                   std::chrono::steady_clock::duration grace);

// An exchange with the game, each time a new one: the join, or a step.
using GameOperation = std::function<boost::asio::awaitable<Result<void>>()>;

// The game's exchanges that the lifecycle's loop runs one after another: the join, when the
// game has not been joined yet (empty when it has), then a step each round.
struct GameOperations {
    GameOperation join;
    GameOperation step;
};

// The loop's branches that take turns, in their cyclic order of examination: the game's
// exchange under way (the join, or a step), the TCP tunnel task, the UDP bridge task.
enum class Branch : std::size_t { game, tcp_tunnel, udp_bridge };
inline constexpr std::size_t branch_count = 3;

// Which branch is examined first at a wake-up.
using FirstBranch = std::function<Branch()>;

// A branch chosen uniformly at random, from a per-thread source.
Branch random_first_branch();

// What the loop knows of its branches at a wake-up.
struct Branches {
    // The game's exchange: under way, or its result once it has completed; neither between
    // rounds, or when the interrupt came before it was started.
    bool running = false;
    std::optional<Result<void>> completed;
    // The relay tasks' outcomes, once they have ended.
    std::optional<TaskOutcome> tcp_tunnel;
    std::optional<TaskOutcome> udp_bridge;
    // The interrupt has been raised; the grace it gives the exchange under way has passed.
    bool interrupted = false;
    bool grace_over = false;
};

// What a wake-up of the loop decides: to wait on, to begin the next round with a new step
// (the join or the step succeeded), or to end the loop with an error.
struct KeepWaiting {};
struct NextStep {};
using Decision = std::variant<KeepWaiting, NextStep, Error>;

// The decision of a wake-up. The interrupt comes first: once raised, it ends the loop with
// "interrupted" as soon as no exchange is under way, or the grace is over; an exchange that
// completes after it decides nothing else. Otherwise the three branches are examined in
// cyclic order from `first`, and the first that has completed decides. The game's branch has
// completed when its exchange has: a failure ends the loop with its error. A relay task's
// branch has completed when the task has an outcome: "TCP tunnel disconnected" / "UDP bridge
// disconnected", over the task's error when it ended with one.
Decision examine_branches(Branch first, const Branches& branches);

// The lifecycle's loop from the join on: it runs the join (when there is one), then a new step
// each round, while it watches the two relay tasks and the interrupt. Every branch's end is a
// message to the loop, and each message is a wake-up of the loop, which decides as
// `examine_branches` does, from `first()`, with what the exchange's message brought and what
// the task handles and the interrupt say at that moment. The interrupt gives an exchange under
// way `grace`, and with the interrupt already raised no exchange is started. An exchange
// still under way when the loop ends is abandoned (what it awaits is cancelled, its result
// dropped), and has ended when the loop returns. The relay tasks are only watched: they go on
// running. An exception that escapes an exchange, the interrupt not raised, is passed on.
boost::asio::awaitable<Error> wait_for_end(const GameOperations& operations, const TaskHandle& tcp_tunnel,
                                           const TaskHandle& udp_bridge, const Interrupt& interrupt,
                                           const FirstBranch& first,
                                           std::chrono::steady_clock::duration grace);

}  // namespace sc2v
