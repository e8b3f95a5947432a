// The download's progress meter: its text, and when it is redrawn and erased.
#include <gtest/gtest.h>

#include "lobby/progress.hpp"

namespace sc2v {
namespace {

using namespace std::chrono_literals;

TEST(MapProgress, SizesAreReadable)
{
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1024 * 1024 - 1, "1.0 MiB"},  // rounds up into the next unit, never "1024.0 KiB"
        {12 * 1024 * 1024 + 300 * 1024, "12.3 MiB"},
        {5ull << 30, "5.0 GiB"},
        {~0ull, "16777216.0 TiB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(MapProgress, LineShowsShareAndRateOnlyWhenTheSizeIsKnown)
{
    EXPECT_EQ(progress_line(1536, std::nullopt, 2s), "Downloaded 1.5 KiB");
    EXPECT_EQ(progress_line(512 * 1024, 2048 * 1024, 2s),
              "Downloaded 512.0 KiB of 2.0 MiB (25%), 256.0 KiB/s");
    EXPECT_EQ(progress_line(10, 10, 0s), "Downloaded 10 B of 10 B (100%)");
    // A body longer than announced never reads above 100%.
    EXPECT_EQ(progress_line(20, 10, 1s), "Downloaded 20 B of 10 B (100%), 20 B/s");
}

TEST(MapProgress, MeterRedrawsAtMostOncePerIntervalAndErasesItsWidestLine)
{
    auto start = ProgressMeter::Clock::time_point{};
    ProgressMeter meter(start, 250ms);

    EXPECT_EQ(meter.erase(), "");
    EXPECT_EQ(meter.update(start + 100ms, 100, std::nullopt), std::nullopt);
    EXPECT_EQ(meter.update(start + 250ms, 2048, std::nullopt), "\rDownloaded 2.0 KiB");
    EXPECT_EQ(meter.update(start + 400ms, 4096, std::nullopt), std::nullopt);
    // A shorter line blanks what is left of the longer one.
    EXPECT_EQ(meter.update(start + 500ms, 5, std::nullopt), "\rDownloaded 5 B" + std::string(4, ' '));
    EXPECT_EQ(meter.erase(), "\r" + std::string(18, ' ') + "\r");
    EXPECT_EQ(meter.erase(), "");
}

}  // namespace
}  // namespace sc2v
