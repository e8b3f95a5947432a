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

    // Records that a step is sent at `now`, keeping the worst lateness (see step_lateness_ms).
    // The first step, sent before the clock starts, has no schedule to be late against.
    void send_step(Clock::time_point now);

    // Records that the game answered the step sent last at `now`, whatever the answer says, and
    // yields how long the answer took, keeping the longest.
    Clock::duration answer_step(Clock::time_point now);

    // Records that the step sent last was given up at `now` without an answer.
    void abandon_step(Clock::time_point now);

    // When the first step completed; absent before that.
    std::optional<Clock::time_point> pace_start() const { return pace_start_; }

    // When the last step completed; absent before the first.
    std::optional<Clock::time_point> last_step() const { return last_step_; }

    // How many steps have completed.
    std::uint64_t step_count() const { return step_count_; }

    // The greatest lateness of a step sent so far, in milliseconds; absent until a step has
    // been sent after the first one completed.
    std::optional<double> worst_lateness_ms() const { return worst_lateness_ms_; }

    // The longest a step waited for its answer; absent until a step was answered.
    std::optional<Clock::duration> longest_wait() const { return longest_wait_; }

    // How long the step given up had waited for its answer; absent unless one was given up.
    std::optional<Clock::duration> unanswered_wait() const { return unanswered_wait_; }

private:
    Clock::time_point sent_{};
    std::optional<Clock::duration> longest_wait_;
    std::optional<Clock::duration> unanswered_wait_;
    std::optional<Clock::time_point> pace_start_;
    std::optional<Clock::time_point> last_step_;
    std::uint64_t step_count_ = 0;
    std::optional<double> worst_lateness_ms_;
};

// How late a step sent at `sent` is, in milliseconds: the moment it is sent less its place in
// the schedule, `pace_start` + `completed` × step_ms, where `completed` steps had completed
// before it (so it is step number `completed`, counting the first as 0). Negative when early:
// the pause is truncated to whole milliseconds, so a step can be up to 1 ms early.
double step_lateness_ms(StepPacer::Clock::time_point pace_start, std::uint64_t completed,
                        StepPacer::Clock::time_point sent);

}  // namespace sc2v
