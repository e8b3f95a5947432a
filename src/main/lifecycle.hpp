#pragma once

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "client/sc2_client.hpp"
#include "common/error.hpp"
#include "config/settings.hpp"
#include "game/game.hpp"
#include "main/interrupt.hpp"
#include "main/lifecycle_machine.hpp"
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

// Runs `operation` and yields its result, unless `interrupt` is raised: the operation is then
// given `graces.interrupt` to complete and abandoned after it (a terminal cancellation; it has
// ended when this completes), and this yields "interrupted" either way. With the interrupt
// already raised, the operation is not started. An exception that escapes the operation
// before the interrupt is passed on. Decided as the lifecycle's wait decides
// (`LifecycleMachine`, with a single exchange).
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

// The lifecycle from the join on: the join (when there is one), then a new step at a time,
// while the two relay tasks and `interrupt` are watched. Each exchange's end, each task's end,
// the interrupt and the grace's end wake one loop, and `LifecycleMachine` decides (from
// `first()`, with `graces`): a relay task's end or the interrupt lets the exchange under way
// finish within its grace and cuts its pause short, then abandons it. It yields the end the
// machine decided once the exchange under way has ended. The relay tasks are only watched:
// they go on running. An exception that escapes an exchange, the interrupt not raised, is
// passed on when the game's branch decided the end.
boost::asio::awaitable<Error> wait_for_end(const GameOperations& operations, const TaskHandle& tcp_tunnel,
                                           const TaskHandle& udp_bridge, const Interrupt& interrupt,
                                           const FirstBranch& first, Graces graces = {});

}  // namespace sc2v
