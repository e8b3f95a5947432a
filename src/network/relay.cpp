#include "network/relay.hpp"

#include <boost/asio/error.hpp>

namespace sc2v {

Error write_zero_error()
{
    return Error("write zero byte into writer");
}

Relay::Relay(std::span<std::byte> up_buffer, std::span<std::byte> down_buffer)
{
    directions_[up].buffer = up_buffer;
    directions_[down].buffer = down_buffer;
}

std::optional<Relay::Operation> Relay::start(Side side)
{
    auto& direction = directions_[side];
    if (direction.in_flight || ended())
        return std::nullopt;
    switch (direction.phase) {
        case Phase::done:
            return std::nullopt;
        case Phase::shutting_down:
            direction.in_flight = Operation{Operation::Kind::shutdown, {}, true};
            break;
        case Phase::copying:
            if (direction.written < direction.filled)
                direction.in_flight = Operation{
                    Operation::Kind::write,
                    direction.buffer.subspan(direction.written, direction.filled - direction.written), true};
            else
                direction.in_flight =
                    Operation{Operation::Kind::read, direction.buffer.subspan(direction.filled),
                              direction.read_at_once};
            break;
    }
    return direction.in_flight;
}

void Relay::complete(Side side, const boost::system::error_code& error, std::size_t count)
{
    auto& direction = directions_[side];
    if (!direction.in_flight)
        return;
    auto kind = direction.in_flight->kind;
    auto offered = direction.in_flight->bytes.size();
    direction.in_flight.reset();
    if (failure_)
        return;
    switch (kind) {
        case Operation::Kind::read:
            read_done(direction, error, count);
            direction.read_at_once = !error && count == offered;
            break;
        case Operation::Kind::write:
            write_done(direction, error, count);
            break;
        case Operation::Kind::shutdown:
            if (error)
                failure_ = Error::from(error);
            else
                direction.phase = Phase::done;
            break;
    }
    if (failure_) {
        // Up reads the local connection and writes the tunnel; down the other way round.
        bool on_local = (side == up) == (kind == Operation::Kind::read);
        failed_on_ = on_local ? Connection::local : Connection::tunnel;
    }
}

void Relay::read_done(Direction& direction, const boost::system::error_code& error, std::size_t count)
{
    // A stream read yields no bytes only at the end of the stream, which sockets report as an error.
    if (error == boost::asio::error::eof || (!error && count == 0)) {
        direction.ended = true;
        if (direction.written == direction.filled)
            direction.phase = Phase::shutting_down;
        return;
    }
    if (error) {
        failure_ = Error::from(error);
        return;
    }
    direction.filled += count;
}

void Relay::write_done(Direction& direction, const boost::system::error_code& error, std::size_t count)
{
    if (error) {
        failure_ = Error::from(error);
        return;
    }
    if (count == 0) {
        failure_ = write_zero_error();
        return;
    }
    direction.written += count;
    direction.copied += count;
    if (direction.written == direction.filled) {
        direction.filled = 0;
        direction.written = 0;
        if (direction.ended)
            direction.phase = Phase::shutting_down;
    }
}

Result<void> Relay::outcome() const
{
    if (failure_)
        return fail(*failure_);
    return {};
}

}  // namespace sc2v
