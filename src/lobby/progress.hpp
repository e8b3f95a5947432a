#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// The one-line meter shown on a terminal while the map downloads.
namespace sc2v {

// A byte count for people: "512 B", "1.5 KiB", "12.0 MiB", "1.2 GiB" (rounded to a tenth).
std::string format_size(std::uint64_t bytes);

// The meter's text for `received` bytes after `elapsed`: the bytes so far, and when the
// size is known (`total`), the share done and the average rate.
std::string progress_line(std::uint64_t received, std::optional<std::uint64_t> total,
                          std::chrono::steady_clock::duration elapsed);

// When to redraw the meter, and the text that redraws or erases it in place with carriage
// returns. Knows no clock and no output: the caller passes the time and prints the text.
class ProgressMeter {
public:
    using Clock = std::chrono::steady_clock;

    // A meter for a transfer that starts at `start`, redrawn at most once per `interval`.
    explicit ProgressMeter(Clock::time_point start,
                           Clock::duration interval = std::chrono::milliseconds(250));

    // The text that redraws the meter at `now`, or nothing when the last drawing is
    // more recent than the interval. The first drawing waits one interval from the start,
    // so a short transfer shows no meter at all.
    std::optional<std::string> update(Clock::time_point now, std::uint64_t received,
                                      std::optional<std::uint64_t> total);

    // The text that erases the meter and leaves the cursor at the start of its line;
    // empty when nothing was drawn.
    std::string erase();

private:
    Clock::time_point start_;
    Clock::duration interval_;
    Clock::time_point last_;
    std::size_t width_ = 0;  // the widest line drawn, all of which must be blanked
};

}  // namespace sc2v
