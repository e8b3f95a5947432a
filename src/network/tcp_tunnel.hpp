#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <system_error>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "config/settings.hpp"
#include "network/traffic.hpp"
#include "platform/console.hpp"
#include "runtime/io.hpp"

namespace sc2v {

// The size of each direction's buffer in the TCP tunnel.
inline constexpr std::size_t relay_buffer_size = 8192;

// How long the TCP tunnel waits before trying a local game that is not ready again.
struct LocalGameTiming {
    std::chrono::steady_clock::duration pause = std::chrono::seconds(1);
};

// The TCP tunnel task: connects to the match server's TCP tunnel, then to the local game
// (trying again after `timing`'s pause while the game refuses or resets the connection, with
// TCP_NODELAY set and "Local game connected" printed), and relays between the two until both
// directions have ended. Prints its progress on `console`, which must outlive the task; succeeds
// only when the relay ended normally, after printing "TCP tunnel disconnected". Fails with the
// first error otherwise. Its traffic is counted into `traffic` as it goes.
boost::asio::awaitable<Result<void>> tcp_tunnel(
    SharedSettings settings, ConsoleOutput& console,
    std::shared_ptr<Traffic> traffic = std::make_shared<Traffic>(), LocalGameTiming timing = {});

// True for the failures of a connection to the local game that mean it is not listening yet
// or dropped a connection it was not ready for: refused or reset (on Windows, the Windows
// Sockets errors 10061 and 10054).
bool game_not_ready(const std::error_code& code);

// Copies `local` to `tunnel` and `tunnel` to `local` at once, passing each end of stream on
// as a half-close, until both directions have ended. Yields the first error of a read, write
// or shutdown; the other direction is then abandoned. Records the bytes copied each way in
// `traffic` as it goes, and notes on `console` which side reset its connection, when one did
// (see `note_reset`). Both sockets must stay alive meanwhile and have no other operation
// pending; the relay makes them non-blocking.
boost::asio::awaitable<Result<void>> relay_streams(TcpSocket& local, TcpSocket& tunnel, Traffic& traffic,
                                                   ConsoleOutput& console);

}  // namespace sc2v
