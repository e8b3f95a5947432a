#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include "common/error.hpp"
#include "config/settings.hpp"
#include "network/traffic.hpp"
#include "platform/console.hpp"
#include "runtime/io.hpp"

namespace sc2v {

// The size of the bridge's datagram buffers: more than any UDP payload over IPv4.
inline constexpr std::size_t datagram_buffer_size = 65536;

// The largest payload of one UDP datagram over IPv4: 65535 less the IP and UDP headers.
inline constexpr std::size_t max_datagram_payload = 65507;

// Where the local game sends its datagrams from: the source of the latest datagram accepted
// by the bridge, empty until the first. The lock is held only to copy the value.
class GamePeer {
public:
    void store(const boost::asio::ip::udp::endpoint& peer)
    {
        std::lock_guard lock(mutex_);
        peer_ = peer;
    }

    std::optional<boost::asio::ip::udp::endpoint> load() const
    {
        std::lock_guard lock(mutex_);
        return peer_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<boost::asio::ip::udp::endpoint> peer_;
};

// The sending half of the UDP tunnel. Releasing it shuts down the connection's sending
// direction, so the match server sees the end of the stream; the connection itself is
// closed once the receiving half is released too.
class TunnelSender {
public:
    explicit TunnelSender(std::shared_ptr<TcpSocket> socket) : socket_(std::move(socket)) {}
    TunnelSender(TunnelSender&&) noexcept = default;
    TunnelSender& operator=(TunnelSender&&) = delete;
    ~TunnelSender();

    TcpSocket& socket() const noexcept { return *socket_; }

private:
    std::shared_ptr<TcpSocket> socket_;
};

// The UDP bridge task: connects the UDP tunnel to the match server, binds the bridge socket
// on 0.0.0.0:`bridge_port`, starts `udp_return`, and writes the payload of every datagram
// from the `local_host` address to the tunnel, counting the datagrams both ways into `traffic`.
// Prints its progress, and `udp_return`'s, on `console`, which must outlive both tasks. Runs
// until a failure and yields that error.
boost::asio::awaitable<Result<void>> udp_bridge(
    SharedSettings settings, ConsoleOutput& console,
    std::shared_ptr<Traffic> traffic = std::make_shared<Traffic>());

// The downstream half of the bridge: sends every chunk read from the tunnel (at most
// `max_datagram_payload` bytes) as one datagram from `bridge` to the game peer, discarding
// what arrives before there is one, and counts each datagram sent into `traffic`. Ends when
// the tunnel ends ("UDP tunnel disconnected" on `console`), with success, or when an operation
// fails ("ERROR: ..." on its standard error), with that failure. Nobody waits for it: its
// outcome only tells the record of the last game why it ended.
boost::asio::awaitable<Result<void>> udp_return(std::shared_ptr<TcpSocket> tunnel,
                                                std::shared_ptr<GamePeer> game_peer,
                                                std::shared_ptr<UdpSocket> bridge,
                                                std::shared_ptr<Traffic> traffic, ConsoleOutput& console);

// A readable diagnostic of a failed operation: its kind, and for an operating-system error
// its code and the system's message, e.g. "connection reset (code 104: Connection reset by peer)".
std::string describe_failure(const boost::system::error_code& error);

}  // namespace sc2v
