#include "client/pacing.hpp"

namespace sc2v {

std::chrono::milliseconds StepPacer::complete_step(Clock::time_point now)
{
    if (!pace_start_)
        pace_start_ = now;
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

}  // namespace sc2v
