#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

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
// ("interrupted"). It has no other way out, so it always yields an error. An exchange with the
// game under way as it ends is let finish within its grace (`Graces`), so that the API
// connection stays usable; one that does not is abandoned, and the client drops the connection
// (`Sc2Client::connected`). The game process and the relay tasks are left running; the caller
// cleans up. The relay prints on `console`,
// which must outlive its tasks. Lends the relay's traffic counters to `traffic` once the relay
// has started.
boost::asio::awaitable<Error> run_game(Game& game, Sc2Client& client, SharedSettings settings,
                                       boost::asio::any_io_executor workers, ConsoleOutput& console,
                                       std::shared_ptr<const Traffic>& traffic, Interrupt& interrupt);

// How long an exchange with the game that is under way when the interrupt comes is given to
// complete: the game answers at once, and a connection whose exchange completed can still be
// closed with a close message.
inline constexpr std::chrono::milliseconds interrupt_grace{1000};

// How long an exchange with the game that is under way when a relay task ends is given to
// complete, so that the connection stays usable after the game.
inline constexpr std::chrono::milliseconds wind_down_grace{2000};

// How long an operation run by `interruptible` is given to complete before it is abandoned.
struct Graces {
    // Once the interrupt has been raised.
    std::chrono::steady_clock::duration interrupt = interrupt_grace;
    // Once the caller has asked it to wind down (a partial cancellation).
    std::chrono::steady_clock::duration wind_down = wind_down_grace;
};

// Runs `operation` and yields its result, unless `interrupt` is raised: the operation is then
// asked to wind down (a partial cancellation, which a step takes as a request to finish its
// exchange and skip its pause) and given `graces.interrupt` to complete, then abandoned (a
// terminal cancellation; it has ended when this completes), and this yields "interrupted"
// either way. With the interrupt already raised, the operation is not started. A partial
// cancellation of this (the caller winding it down) does the same with `graces.wind_down`;
// only the first request to wind down counts. A terminal one abandons the operation at once.
// An exception that escapes the operation before the interrupt is passed on.
boost::asio::awaitable<Result<void>> interruptible(const Interrupt& interrupt,
                                                   boost::asio::awaitable<Result<void>> operation,
                                                   Graces graces = {});

// An exchange with the game, each time a new one: the join, or a step.
using GameOperation = std::function<boost::asio::awaitable<Result<void>>()>;

// The game's exchanges that the lifecycle runs one after another: the join, when the game has
// not been joined yet (empty when it has), then a step at a time. Each winds down on a partial
// cancellation (it finishes an exchange under way, cuts its pause short and succeeds) and is
// abandoned on a terminal one, as `Sc2Client::step` is.
struct GameOperations {
    GameOperation join;
    GameOperation step;
};

// The lifecycle's branches, in their cyclic order of examination: the game's (the join, then
// the steps), the TCP tunnel task, the UDP bridge task.
enum class Branch : std::size_t { game, tcp_tunnel, udp_bridge };
inline constexpr std::size_t branch_count = 3;

// Which branch is examined first when the branches have ended.
using FirstBranch = std::function<Branch()>;

// A branch chosen uniformly at random, from a per-thread source.
Branch random_first_branch();

// What has completed once the lifecycle's branches have ended.
struct Completed {
    // The game's branch, when it was the first to end: its error (a failed exchange, or
    // "interrupted").
    std::optional<Error> game;
    // The game's branch ended because the interrupt had been raised.
    bool interrupted = false;
    // The relay tasks' outcomes, for those that have ended.
    std::optional<TaskOutcome> tcp_tunnel;
    std::optional<TaskOutcome> udp_bridge;
};

// The error that ends the lifecycle. A game branch ended by the interrupt decides first, with
// "interrupted". Otherwise the three branches are examined in cyclic order from `first`, and
// the first that has completed decides: the game's with its error; a relay task's with "TCP
// tunnel disconnected" / "UDP bridge disconnected", over the task's error when it ended with
// one. With nothing completed (the lifecycle was cancelled from outside): "interrupted".
Error decide_end(Branch first, const Completed& completed);

// The lifecycle from the join on. One coroutine runs the join (when there is one), then a new
// step at a time, under `interrupt` (see `interruptible`, with `graces`); it races the two
// relay tasks' ends. Whichever branch ends first winds the others down: a relay task's end
// lets the game's exchange under way finish (within `graces.wind_down`) and cuts its pause
// short. Once all have ended, `decide_end` decides from what has completed, starting at
// `first()`. The relay tasks are only watched: they go on running. An exception that escapes
// an exchange, the interrupt not raised, is passed on when the game's branch ended first.
boost::asio::awaitable<Error> wait_for_end(const GameOperations& operations, const TaskHandle& tcp_tunnel,
                                           const TaskHandle& udp_bridge, const Interrupt& interrupt,
                                           const FirstBranch& first, Graces graces = {});

}  // namespace sc2v
