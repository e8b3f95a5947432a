#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <boost/asio/error.hpp>

#include "network/relay.hpp"

namespace sc2v {
namespace {

namespace error = boost::asio::error;
using Kind = Relay::Operation::Kind;
using Side = Relay::Side;

std::string text(std::span<const std::byte> bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Two small buffers and a relay over them, played by hand: each test starts operations and
// completes them as the sockets would.
struct RelayByHand : testing::Test {
    std::vector<std::byte> up_buffer = std::vector<std::byte>(8);
    std::vector<std::byte> down_buffer = std::vector<std::byte>(8);
    Relay relay{up_buffer, down_buffer};

    // Starts the next operation of `side`, which must be of `kind`.
    Relay::Operation expect_start(Side side, Kind kind)
    {
        auto operation = relay.start(side);
        EXPECT_TRUE(operation);
        if (!operation)
            return {Kind::shutdown, {}, false};
        EXPECT_EQ(operation->kind, kind);
        return *operation;
    }

    // `side` reads `data`.
    void arrive(Side side, const std::string& data)
    {
        auto read = expect_start(side, Kind::read);
        ASSERT_LE(data.size(), read.bytes.size());
        std::memcpy(read.bytes.data(), data.data(), data.size());
        relay.complete(side, {}, data.size());
    }

    // `side` writes, and the writing side accepts `count` bytes; yields what was offered.
    std::string accept(Side side, std::size_t count)
    {
        auto write = expect_start(side, Kind::write);
        relay.complete(side, {}, count);
        return text(write.bytes);
    }
};

TEST_F(RelayByHand, WritesEachChunkWholeBeforeReadingAgain)
{
    arrive(Relay::up, "abcdef");
    EXPECT_EQ(accept(Relay::up, 2), "abcdef");
    EXPECT_EQ(accept(Relay::up, 4), "cdef") << "a partial write continues where it stopped";

    auto read = expect_start(Relay::up, Kind::read);
    EXPECT_EQ(read.bytes.size(), up_buffer.size()) << "the whole buffer is free again";
    std::memcpy(read.bytes.data(), "12345678", 8);
    relay.complete(Relay::up, {}, 8);
    EXPECT_EQ(accept(Relay::up, 8), "12345678");
    EXPECT_EQ(relay.copied(Relay::up), 14u);
    EXPECT_EQ(relay.copied(Relay::down), 0u);
    EXPECT_FALSE(relay.ended());
}

TEST_F(RelayByHand, OneOperationInFlightPerDirectionAndEachDirectionOnItsOwn)
{
    expect_start(Relay::up, Kind::read);
    EXPECT_TRUE(relay.in_flight(Relay::up));
    EXPECT_FALSE(relay.start(Relay::up)) << "nothing more while the read is in flight";
    arrive(Relay::down, "xy");
    EXPECT_EQ(accept(Relay::down, 2), "xy") << "down goes on while up waits";
    relay.complete(Relay::up, {}, 1);
    EXPECT_FALSE(relay.in_flight(Relay::up));
    expect_start(Relay::up, Kind::write);
}

TEST_F(RelayByHand, TriesAReadAtOnceOnlyAfterOneThatFilledItsSpace)
{
    EXPECT_TRUE(expect_start(Relay::up, Kind::read).at_once) << "bytes may be waiting from the start";
    relay.complete(Relay::up, {}, 3);
    EXPECT_TRUE(expect_start(Relay::up, Kind::write).at_once);
    relay.complete(Relay::up, {}, 3);
    EXPECT_FALSE(expect_start(Relay::up, Kind::read).at_once) << "a short read drained the socket";
    relay.complete(Relay::up, {}, 8);
    accept(Relay::up, 8);
    EXPECT_TRUE(expect_start(Relay::up, Kind::read).at_once) << "a full read may have left more";
}

TEST_F(RelayByHand, PassesTheEndOfStreamOnAsAHalfCloseAndEndsOnceBothAreDone)
{
    // An end of stream as sockets report it, and as a read of nothing.
    for (auto [side, end] : {std::pair{Relay::up, boost::system::error_code(error::eof)},
                             std::pair{Relay::down, boost::system::error_code()}}) {
        SCOPED_TRACE(side == Relay::up ? "up" : "down");
        arrive(side, "xy");
        accept(side, 2);
        expect_start(side, Kind::read);
        relay.complete(side, end, 0);
        expect_start(side, Kind::shutdown);
        EXPECT_FALSE(relay.done(side)) << "done only once the shutdown has completed";
        relay.complete(side, {}, 0);
        EXPECT_TRUE(relay.done(side));
        EXPECT_FALSE(relay.start(side));
    }
    EXPECT_TRUE(relay.ended());
    EXPECT_TRUE(relay.outcome());
}

TEST_F(RelayByHand, TheFirstFailureEndsTheRelayAndAbandonsTheOtherDirection)
{
    struct Case {
        const char* name;
        Kind kind;
        boost::system::error_code error;
        std::size_t count;
        std::string message;
        Relay::Connection connection;  // up reads the local connection and writes the tunnel
    };
    const std::vector<Case> cases{
        {"a failed read", Kind::read, error::connection_reset, 0,
         boost::system::error_code(error::connection_reset).message(), Relay::Connection::local},
        {"a failed write", Kind::write, error::broken_pipe, 0,
         boost::system::error_code(error::broken_pipe).message(), Relay::Connection::tunnel},
        {"a write of nothing", Kind::write, {}, 0, "write zero byte into writer", Relay::Connection::tunnel},
        {"a failed shutdown", Kind::shutdown, error::not_connected, 0,
         boost::system::error_code(error::not_connected).message(), Relay::Connection::tunnel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::byte> up(8), down(8);
        Relay fresh(up, down);
        auto other = fresh.start(Relay::down);
        ASSERT_TRUE(other);
        // Bring up to the operation that fails.
        if (c.kind != Kind::read) {
            fresh.start(Relay::up);
            fresh.complete(Relay::up, c.kind == Kind::write ? boost::system::error_code() : error::eof, 4);
        }
        auto failing = fresh.start(Relay::up);
        ASSERT_TRUE(failing);
        ASSERT_EQ(failing->kind, c.kind);
        fresh.complete(Relay::up, c.error, c.count);

        EXPECT_TRUE(fresh.ended());
        ASSERT_FALSE(fresh.outcome());
        EXPECT_EQ(fresh.outcome().error().message(), c.message);
        EXPECT_TRUE(fresh.in_flight(Relay::down)) << "the other direction's read is left to be cancelled";
        fresh.complete(Relay::down, error::operation_aborted, 0);
        EXPECT_FALSE(fresh.any_in_flight());
        EXPECT_EQ(fresh.outcome().error().message(), c.message) << "the first failure stays the outcome";
        EXPECT_EQ(fresh.failed_connection(), c.connection);
        EXPECT_FALSE(fresh.start(Relay::up));
        EXPECT_FALSE(fresh.start(Relay::down));
    }
}

TEST(Relay, ServesUpFirst)
{
    EXPECT_EQ(Relay::service_order.front(), Relay::up);
}

}  // namespace
}  // namespace sc2v
