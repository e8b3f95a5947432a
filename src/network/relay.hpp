#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "common/error.hpp"

namespace sc2v {

// The error of a write that accepted no byte at all.
Error write_zero_error();

// One direction of a stream relay, without any I/O: it says which operation comes next
// and is told how each one ended. It copies through one buffer: read what is available,
// write all of it to the other side, and once the reading side has ended and everything
// is written, shut down the sending direction of the writing side.
class RelayDirection {
public:
    enum class Phase { copying, shutting_down, done };

    // Read into `into` from the reading side.
    struct Read {
        std::span<std::byte> into;
    };
    // Write `from` to the writing side; a part of it may be accepted.
    struct Write {
        std::span<const std::byte> from;
    };
    // Shut down the sending direction of the writing side.
    struct Shutdown {};
    // Nothing left to do.
    struct Finished {};
    using Step = std::variant<Read, Write, Shutdown, Finished>;

    // Relays through `buffer`, which must not be empty and outlives the direction.
    explicit RelayDirection(std::span<std::byte> buffer) : buffer_(buffer) {}

    // The operation to perform next.
    Step next() const;

    // A read of `count` bytes ended; 0 is the end of the stream.
    void read_done(std::size_t count);

    // A write accepted `count` bytes; 0 is an error (a write must make progress).
    Result<void> write_done(std::size_t count);

    // The shutdown of the writing side completed.
    void shutdown_done();

    Phase phase() const noexcept { return phase_; }

    // The bytes written to the other side so far.
    std::uint64_t copied() const noexcept { return copied_; }

private:
    std::span<std::byte> buffer_;
    std::size_t filled_ = 0;
    std::size_t written_ = 0;
    bool ended_ = false;
    Phase phase_ = Phase::copying;
    std::uint64_t copied_ = 0;
};

// Both directions of a relay between a local connection and a tunnel connection.
// "up" reads from the local side and writes to the tunnel; "down" the other way.
class Relay {
public:
    enum Side : std::size_t { up = 0, down = 1 };

    // The order in which directions with a finished operation are served: up first.
    static constexpr std::array<Side, 2> service_order{up, down};

    Relay(std::span<std::byte> up_buffer, std::span<std::byte> down_buffer)
        : directions_{RelayDirection(up_buffer), RelayDirection(down_buffer)}
    {
    }

    RelayDirection& operator[](Side side) noexcept { return directions_[side]; }
    const RelayDirection& operator[](Side side) const noexcept { return directions_[side]; }

    // True once both directions are done: the relay has ended normally.
    bool finished() const noexcept
    {
        return directions_[up].phase() == RelayDirection::Phase::done &&
               directions_[down].phase() == RelayDirection::Phase::done;
    }

private:
    std::array<RelayDirection, 2> directions_;
};

}  // namespace sc2v
