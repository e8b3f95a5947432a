#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>

#include "common/error.hpp"
#include "runtime/task.hpp"

// What the lifecycle decides as its branches end: the game's exchanges (the join, then the
// steps), the relay tasks' ends, the interrupt and the grace of an exchange being wound down.
// Plain decisions, without I/O or time: the lifecycle's loop gathers what happened into a
// `Wake` and carries out the `LifecycleAction` that `LifecycleMachine::resume` answers.
namespace sc2v {

// How long an exchange with the game that is under way when the interrupt comes is given to
// complete: the game answers at once, and a connection whose exchange completed can still be
// closed with a close message.
inline constexpr std::chrono::milliseconds interrupt_grace{1000};

// How long an exchange with the game that is under way when a relay task ends is given to
// complete, so that the connection stays usable after the game.
inline constexpr std::chrono::milliseconds wind_down_grace{2000};

// How long an exchange under way is given to wind down before it is abandoned.
struct Graces {
    // Once the interrupt has been raised.
    std::chrono::steady_clock::duration interrupt = interrupt_grace;
    // Once a relay task has ended.
    std::chrono::steady_clock::duration wind_down = wind_down_grace;
};

// The lifecycle's branches, in their cyclic order of examination: the game's (the join, then
// the steps), the TCP tunnel task, the UDP bridge task.
enum class Branch : std::size_t { game, tcp_tunnel, udp_bridge };
inline constexpr std::size_t branch_count = 3;

// Which branch is examined first at a wake-up on which branches have ended.
using FirstBranch = std::function<Branch()>;

// A branch chosen uniformly at random, from a per-thread source.
Branch random_first_branch();

// How an exchange with the game ended: what escaped it, or its result.
struct ExchangeEnd {
    std::exception_ptr thrown;
    Result<void> result;
};

// What has happened since the machine last resumed; several things at once when they came
// while the loop was busy.
struct Wake {
    // The exchange under way ended.
    std::optional<ExchangeEnd> exchange;
    // The relay tasks that ended, with their outcomes.
    std::optional<TaskOutcome> tcp_tunnel;
    std::optional<TaskOutcome> udp_bridge;
    // The interrupt was raised.
    bool interrupt = false;
    // The grace of the exchange being wound down is over.
    bool grace_over = false;
    // The lifecycle was cancelled from outside.
    bool cancelled = false;

    bool empty() const
    {
        return !exchange && !tcp_tunnel && !udp_bridge && !interrupt && !grace_over && !cancelled;
    }
};

// What the loop does next.
struct LifecycleAction {
    enum class Type {
        exchange,   // start the next exchange with the game
        wind_down,  // ask the exchange under way to wind down (a partial cancellation) and
                    // arm `grace`, after which a `Wake` with `grace_over` comes
        abandon,    // abandon the exchange under way (a terminal cancellation); it still ends
        wait,       // wait for the next wake-up
        done,       // end with `result`, or rethrow `thrown` when it is set
    };
    Type type = Type::wait;
    std::chrono::steady_clock::duration grace{};
    Result<void> result;
    std::exception_ptr thrown;
};

// The decisions of the lifecycle's wait, from the first exchange to the end. Each wake-up's
// branches that ended are examined in cyclic order from `first()`, and the first of them
// decides the end: the game's branch with its exchange's failure (or what escaped it), a relay
// task's with "TCP tunnel disconnected" / "UDP bridge disconnected", over the task's error
// when it ended with one. The interrupt ends the game's branch with "interrupted" once the
// exchange under way has ended, ahead of any other branch ending at that wake-up; a relay task
// that ends before that decides. Once decided, an exchange under way is wound down with its
// grace (the interrupt's, or a relay's end's), abandoned when the grace is over, and waited
// for; the end follows. A cancellation from outside ends with "interrupted" when nothing else
// has decided, abandoning the exchange under way at once. With the interrupt raised before
// the first exchange, none is started.
class LifecycleMachine {
public:
    // How the exchanges follow each other: the game's, one after another as long as each
    // succeeds (the lifecycle then never ends with success); or a single one, whose success ends
    // the wait with success.
    enum class Exchanges { repeated, single };

    LifecycleMachine(Exchanges exchanges, Graces graces, FirstBranch first);

    // What to do after `wake`; the first call (with nothing or what had already happened)
    // starts the first exchange. After `done`, it must not be called again.
    LifecycleAction resume(Wake wake);

private:
    // The end, when a branch that ended at this wake-up decides it.
    std::optional<ExchangeEnd> decide_end(Wake& wake) const;

    Exchanges exchanges_;
    Graces graces_;
    FirstBranch first_;
    std::optional<ExchangeEnd> end_;
    bool running_ = false;
    bool winding_down_ = false;
    bool abandoned_ = false;
    bool interrupted_ = false;
    bool grace_over_ = false;
    bool cancelled_ = false;
};

}  // namespace sc2v
