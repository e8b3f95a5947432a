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
#include "runtime/task.hpp"

namespace sc2v {

// Plays one game: starts it, connects to its API, creates the game, starts the network
// relay on `workers`, joins, and steps the game in real time until a step fails, a relay
// task ends or `interrupt` is raised ("interrupted"). It has no other way out, so it always
// yields an error. The game process and the relay tasks are left running; the caller cleans up.
// Lends the relay's traffic counters to `traffic` once the relay has started.
boost::asio::awaitable<Error> run_game(Game& game, Sc2Client& client, SharedSettings settings,
                                       boost::asio::any_io_executor workers,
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
boost::asio::awaitable<Result<void>> interruptible(Interrupt& interrupt,
                                                   boost::asio::awaitable<Result<void>> operation,
                                                   std::chrono::steady_clock::duration grace);

// One step of the game, as run by each round of the wait loop.
using StepOperation = std::function<boost::asio::awaitable<Result<void>>()>;

// The wait loop's branches, in their cyclic order of examination.
enum class Branch : std::size_t { step, tcp_tunnel, udp_bridge };
inline constexpr std::size_t branch_count = 3;

// Which branch is examined first at a wake-up.
using FirstBranch = std::function<Branch()>;

// A branch chosen uniformly at random, from a per-thread source.
Branch random_first_branch();

// What a wake-up of the wait loop decides: to wait on, to begin the next round with a new step
// (the step succeeded), or to end the loop with an error.
struct KeepWaiting {};
struct NextStep {};
using Decision = std::variant<KeepWaiting, NextStep, Error>;

// Examines the three branches in cyclic order from `first`; the first that has completed
// decides. The step's branch has completed when `step` holds its result: a failure ends the
// loop with the step's error. A relay task's branch has completed when the task has an
// outcome: "TCP tunnel disconnected" / "UDP bridge disconnected", over the task's error when
// it ended with one.
Decision examine_branches(Branch first, const std::optional<Result<void>>& step,
                          const std::optional<TaskOutcome>& tcp_tunnel,
                          const std::optional<TaskOutcome>& udp_bridge);

// The wait loop: runs a new `step` each round while it watches the two relay tasks, and
// ends with the step's error or with "TCP tunnel disconnected" / "UDP bridge disconnected"
// (over the task's error, when it ended with one). The step's end and each task's end wake
// it, and each wake-up examines the branches as `examine_branches` does, from `first()`. A step
// still running when a task branch decides is abandoned, and has ended when the loop returns.
boost::asio::awaitable<Error> wait_for_end(const StepOperation& step, const TaskHandle& tcp_tunnel,
                                           const TaskHandle& udp_bridge, const FirstBranch& first);

}  // namespace sc2v
