// The TCP tunnel's relay as a state machine alone, without sockets: the input decides which of
// the operations in flight completes next and how (a part of a read or a write, an end of
// stream, a write that accepts nothing, an error). Every byte must come out once and in order,
// each half-close must be passed on once its direction's bytes are all written, the relay must
// end with the first failure or, without one, normally, and it must always end.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include <fuzzer/FuzzedDataProvider.h>
#include <boost/asio/error.hpp>

#include "check.hpp"
#include "network/relay.hpp"

namespace {

using sc2v::Relay;
using sc2v::fuzz::check;
using Kind = Relay::Operation::Kind;

// The longest stream either side reads.
constexpr std::size_t longest_stream = 256;

// The stream read on `side`: a pattern that shows any loss, repetition or reordering. Copied
// and compared whole, so that the comparisons the fuzzer traces are few.
const std::array<std::byte, longest_stream>& stream(Relay::Side side)
{
    static const auto streams = [] {
        std::array<std::array<std::byte, longest_stream>, 2> made{};
        for (std::size_t i = 0; i < longest_stream; ++i) {
            made[Relay::up][i] = static_cast<std::byte>((i * 131 + 7) & 0xff);
            made[Relay::down][i] = static_cast<std::byte>((i * 97 + 91) & 0xff);
        }
        return made;
    }();
    return streams[side];
}

// The errors an operation may meet.
constexpr std::array<boost::asio::error::basic_errors, 4> failures{
    boost::asio::error::connection_reset, boost::asio::error::broken_pipe,
    boost::asio::error::connection_aborted, boost::asio::error::timed_out};

// The largest buffer a direction relays through.
constexpr std::size_t largest_buffer = 64;

// One direction as the sockets around the relay see it.
struct Ends {
    std::size_t total = 0;  // bytes its reading side will deliver before its end of stream
    std::size_t read = 0;   // bytes delivered so far
    std::array<std::byte, longest_stream> written{};  // what reached its writing side
    std::size_t written_size = 0;
    bool shut_down = false;  // its writing side was half-closed
    std::optional<Relay::Operation> pending;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    std::array<Ends, 2> ends;
    std::array<std::array<std::byte, largest_buffer>, 2> storage;
    std::array<std::span<std::byte>, 2> buffers;
    for (auto side : Relay::service_order) {
        // Streams a few buffers long at the most: longer ones only repeat what these show.
        ends[side].total = input.ConsumeIntegralInRange<std::size_t>(0, longest_stream);
        // The whole buffer once the input runs out.
        auto length = largest_buffer - input.ConsumeIntegralInRange<std::size_t>(0, largest_buffer - 1);
        buffers[side] = std::span(storage[side]).first(length);
    }
    Relay relay(buffers[Relay::up], buffers[Relay::down]);
    std::optional<boost::system::error_code> first_failure;
    bool wrote_nothing = false;

    // Each completion moves a byte or ends something, so the relay ends within this many.
    const std::size_t bound = 2 * (ends[0].total + ends[1].total) + 16;
    for (std::size_t turn = 0; turn <= bound; ++turn) {
        check(turn < bound, "the relay did not end");
        for (auto side : Relay::service_order) {
            if (ends[side].pending)
                continue;
            auto operation = relay.start(side);
            check(relay.in_flight(side) == operation.has_value(), "an operation started is not in flight");
            if (!operation)
                continue;
            check(!relay.ended(), "an operation started after the relay ended");
            if (operation->kind != Kind::shutdown)
                check(!operation->bytes.empty(), "a read or a write of nothing");
            ends[side].pending = operation;
        }
        if (relay.ended() && !relay.any_in_flight())
            break;
        check(ends[0].pending || ends[1].pending, "the relay waits for nothing");

        // Which operation completes next: once the input runs out, up's first.
        auto side = static_cast<Relay::Side>(input.ConsumeBool());
        if (!ends[side].pending)
            side = side == Relay::up ? Relay::down : Relay::up;
        auto& end = ends[side];
        auto operation = *std::exchange(end.pending, std::nullopt);
        boost::system::error_code error;
        std::size_t count = 0;
        if (input.ConsumeIntegralInRange(0, 15) == 15) {
            error = failures[input.ConsumeIntegralInRange<std::size_t>(0, failures.size() - 1)];
            first_failure = error;
        } else {
            switch (operation.kind) {
                case Kind::read: {
                    auto left = end.total - end.read;
                    if (left == 0) {
                        // Sockets report the end of a stream as an error; a count of nothing means the same.
                        if (!input.ConsumeBool())
                            error = boost::asio::error::eof;
                        break;
                    }
                    auto most = std::min(left, operation.bytes.size());
                    count = most - input.ConsumeIntegralInRange<std::size_t>(0, most - 1);
                    std::memcpy(operation.bytes.data(), stream(side).data() + end.read, count);
                    end.read += count;
                    break;
                }
                case Kind::write: {
                    if (input.ConsumeIntegralInRange(0, 31) == 31) {
                        wrote_nothing = true;
                        break;
                    }
                    check(!end.shut_down, "a write after the half-close");
                    auto most = operation.bytes.size();
                    count = most - input.ConsumeIntegralInRange<std::size_t>(0, most - 1);
                    check(end.written_size + count <= end.total, "more bytes written than were read");
                    std::memcpy(end.written.data() + end.written_size, operation.bytes.data(), count);
                    end.written_size += count;
                    break;
                }
                case Kind::shutdown:
                    check(end.read == end.total && end.written_size == end.total,
                          "a half-close before every byte was passed on");
                    check(!end.shut_down, "a second half-close");
                    end.shut_down = true;
                    break;
            }
        }
        relay.complete(side, error, count);
        check(!relay.in_flight(side), "a completed operation is still in flight");
        if (first_failure || wrote_nothing) {
            check(relay.ended(), "a failure did not end the relay");
            break;
        }
    }

    // Whatever failed first is the outcome; the operation still in flight is cancelled.
    for (auto side : Relay::service_order) {
        if (ends[side].pending) {
            relay.complete(side, boost::asio::error::operation_aborted, 0);
            ends[side].pending.reset();
        }
        check(!relay.start(side), "an operation started after the relay ended");
    }
    check(relay.ended() && !relay.any_in_flight(), "the relay did not end");
    auto outcome = relay.outcome();
    if (first_failure) {
        check(!outcome && outcome.error().code() == std::error_code(*first_failure), "not the first failure");
    } else if (wrote_nothing) {
        check(!outcome && outcome.error().message() == "write zero byte into writer",
              "not the write of nothing");
    } else {
        check(outcome.has_value(), "the relay failed without a failure");
    }
    for (auto side : Relay::service_order) {
        const auto& end = ends[side];
        check(relay.copied(side) == end.written_size, "the count of bytes copied is wrong");
        check(std::memcmp(end.written.data(), stream(side).data(), end.written_size) == 0,
              "a byte came out changed, twice or out of order");
        if (!first_failure && !wrote_nothing)
            check(end.written_size == end.total && end.shut_down && relay.done(side),
                  "a direction ended without all its bytes and its half-close");
    }
    return 0;
}
