#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "network/relay.hpp"

namespace sc2v {
namespace {

using Phase = RelayDirection::Phase;

std::string text(std::span<const std::byte> bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Plays the reading side: puts `data` where the direction asked to read, and reports it.
void arrive(RelayDirection& direction, const std::string& data)
{
    auto step = direction.next();
    auto* read = std::get_if<RelayDirection::Read>(&step);
    ASSERT_NE(read, nullptr);
    ASSERT_LE(data.size(), read->into.size());
    std::memcpy(read->into.data(), data.data(), data.size());
    direction.read_done(data.size());
}

std::string pending_write(const RelayDirection& direction)
{
    auto step = direction.next();
    auto* write = std::get_if<RelayDirection::Write>(&step);
    return write ? text(write->from) : "<no write>";
}

TEST(RelayDirection, WritesEachChunkWholeBeforeReadingAgain)
{
    std::vector<std::byte> buffer(8);
    RelayDirection direction(buffer);

    arrive(direction, "abcdef");
    EXPECT_EQ(pending_write(direction), "abcdef");
    ASSERT_TRUE(direction.write_done(2));
    EXPECT_EQ(pending_write(direction), "cdef") << "a partial write continues where it stopped";
    ASSERT_TRUE(direction.write_done(4));

    auto step = direction.next();
    ASSERT_TRUE(std::holds_alternative<RelayDirection::Read>(step));
    EXPECT_EQ(std::get<RelayDirection::Read>(step).into.size(), buffer.size())
        << "the whole buffer is free again";
    arrive(direction, "12345678");
    EXPECT_EQ(pending_write(direction), "12345678");
    ASSERT_TRUE(direction.write_done(8));
    EXPECT_EQ(direction.copied(), 14u);
    EXPECT_EQ(direction.phase(), Phase::copying);
}

TEST(RelayDirection, EndOfStreamLeadsToShutdownThenDone)
{
    std::vector<std::byte> buffer(8);
    RelayDirection direction(buffer);
    arrive(direction, "xy");
    ASSERT_TRUE(direction.write_done(2));
    direction.read_done(0);

    EXPECT_EQ(direction.phase(), Phase::shutting_down);
    EXPECT_TRUE(std::holds_alternative<RelayDirection::Shutdown>(direction.next()));
    direction.shutdown_done();
    EXPECT_EQ(direction.phase(), Phase::done);
    EXPECT_TRUE(std::holds_alternative<RelayDirection::Finished>(direction.next()));
}

TEST(RelayDirection, AWriteThatAcceptsNothingIsAnError)
{
    std::vector<std::byte> buffer(8);
    RelayDirection direction(buffer);
    arrive(direction, "xy");
    auto written = direction.write_done(0);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "write zero byte into writer");
}

TEST(Relay, FinishesOnlyWhenBothDirectionsAreDone)
{
    std::vector<std::byte> up(4), down(4);
    Relay relay(up, down);
    for (auto side : Relay::service_order) {
        EXPECT_FALSE(relay.finished());
        relay[side].read_done(0);
        relay[side].shutdown_done();
    }
    EXPECT_TRUE(relay.finished());
    EXPECT_EQ(Relay::service_order.front(), Relay::up);
}

}  // namespace
}  // namespace sc2v
