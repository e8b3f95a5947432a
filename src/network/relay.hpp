#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <boost/system/error_code.hpp>

#include "common/error.hpp"

namespace sc2v {

// The error of a write that accepted no byte at all.
Error write_zero_error();

// The TCP tunnel's relay between a local connection and a tunnel connection, without any I/O:
// "up" reads from the local side and writes to the tunnel, "down" the other way. It says which
// operation each direction starts next and takes how each one ended, and judges that itself:
// an end of stream, a write that accepted nothing, an error.
//
// Each direction copies through its own buffer: it reads what is available, writes all of it
// to the other side (continuing after partial writes), and once its reading side has ended and
// everything is written, shuts down the sending direction of its writing side. The relay ends
// normally once both directions have done so, and with the first failure of any operation;
// the other direction is then abandoned where it stands.
class Relay {
public:
    enum Side : std::size_t { up = 0, down = 1 };

    // The two connections the relay joins: "up" reads from the local one and writes to the
    // tunnel, "down" the other way.
    enum class Connection { local, tunnel };

    // The order in which the directions are offered to start an operation: up first.
    static constexpr std::array<Side, 2> service_order{up, down};

    struct Operation {
        enum class Kind { read, write, shutdown };
        Kind kind;
        // A read's free space, or the bytes a write is to write; empty for a shutdown.
        std::span<std::byte> bytes;
        // Likely to go through without waiting, so worth trying at once: always for a write
        // and a shutdown, for a read when the one before it filled all the space it was given.
        bool at_once;
    };

    // Relays through the two buffers, which must not be empty and must outlive the relay.
    Relay(std::span<std::byte> up_buffer, std::span<std::byte> down_buffer);

    // The operation for `side` to start now, which is then in flight until its completion is
    // handed to `complete`. Nothing while one is in flight, once the direction is done, or once
    // the relay has ended.
    std::optional<Operation> start(Side side);

    // How the operation in flight on `side` ended: its error (none on success) and the count of
    // bytes it read or wrote. After the relay has ended, it only marks the operation finished.
    void complete(Side side, const boost::system::error_code& error, std::size_t count);

    bool in_flight(Side side) const noexcept { return directions_[side].in_flight.has_value(); }
    bool any_in_flight() const noexcept { return in_flight(up) || in_flight(down); }

    // True once both directions are done, or an operation has failed.
    bool ended() const noexcept { return failure_.has_value() || (done(up) && done(down)); }

    // True once `side` has passed its end of stream on and the shutdown has completed.
    bool done(Side side) const noexcept { return directions_[side].phase == Phase::done; }

    // Once ended: success when both directions ended normally, otherwise the first failure.
    Result<void> outcome() const;

    // Once an operation has failed: the connection it failed on.
    std::optional<Connection> failed_connection() const noexcept { return failed_on_; }

    // The bytes `side` has written to its writing side so far.
    std::uint64_t copied(Side side) const noexcept { return directions_[side].copied; }

private:
    enum class Phase { copying, shutting_down, done };

    struct Direction {
        std::span<std::byte> buffer;
        std::size_t filled = 0;
        std::size_t written = 0;
        bool ended = false;  // its reading side's end of stream has come
        bool read_at_once = true;
        Phase phase = Phase::copying;
        std::optional<Operation> in_flight;
        std::uint64_t copied = 0;
    };

    void read_done(Direction& direction, const boost::system::error_code& error, std::size_t count);
    void write_done(Direction& direction, const boost::system::error_code& error, std::size_t count);

    std::array<Direction, 2> directions_;
    std::optional<Error> failure_;
    std::optional<Connection> failed_on_;
};

}  // namespace sc2v
