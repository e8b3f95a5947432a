#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace sc2v {

// Real-time pacing of the game's steps: 22.4 game loops a second, counted from the moment
// the first step completed. It never resets and sets no limit on catching up: after a stall,
// steps follow each other without pause until the count leads the clock again.
class StepPacer {
public:
    using Clock = std::chrono::steady_clock;

    // The time one game loop takes at real-time speed, in milliseconds (1000 / 22.4).
    static constexpr double step_ms = 44.642857142857146;

    // Records one completed step at `now` and yields the pause to take before the next one:
    // the lead of the schedule over the elapsed time, truncated to whole milliseconds, or
    // zero when the schedule does not lead.
    std::chrono::milliseconds complete_step(Clock::time_point now);

    // When the first step completed; absent before that.
    std::optional<Clock::time_point> pace_start() const { return pace_start_; }

    // How many steps have completed.
    std::uint64_t step_count() const { return step_count_; }

private:
    std::optional<Clock::time_point> pace_start_;
    std::uint64_t step_count_ = 0;
};

}  // namespace sc2v
