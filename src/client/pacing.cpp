#include "client/pacing.hpp"

#include <algorithm>

namespace sc2v {

std::chrono::milliseconds StepPacer::complete_step(Clock::time_point now)
{
    if (!pace_start_)
        pace_start_ = now;
    last_step_ = now;
    ++step_count_;

    auto elapsed = now - *pace_start_;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
    double elapsed_ms =
        (static_cast<double>(seconds.count()) + static_cast<double>(nanoseconds.count()) / 1e9) * 1000.0;
    double target_ms = static_cast<double>(step_count_) * step_ms;
    if (target_ms > elapsed_ms)
        return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(target_ms - elapsed_ms));
    return std::chrono::milliseconds(0);
}

void StepPacer::send_step(Clock::time_point now)
{
    sent_ = now;
    if (!pace_start_)
        return;
    auto lateness = step_lateness_ms(*pace_start_, step_count_, now);
    worst_lateness_ms_ = std::max(worst_lateness_ms_.value_or(lateness), lateness);
}

StepPacer::Clock::duration StepPacer::answer_step(Clock::time_point now)
{
    auto waited = now - sent_;
    longest_wait_ = std::max(longest_wait_.value_or(waited), waited);
    return waited;
}

void StepPacer::abandon_step(Clock::time_point now)
{
    unanswered_wait_ = now - sent_;
}

double step_lateness_ms(StepPacer::Clock::time_point pace_start, std::uint64_t completed,
                        StepPacer::Clock::time_point sent)
{
    double since_start = std::chrono::duration<double, std::milli>(sent - pace_start).count();
    return since_start - static_cast<double>(completed) * StepPacer::step_ms;
}

}  // namespace sc2v
