// The pacing of the steps on a clock whose wake-ups come on a tick, as on Windows: a pause of
// the runtime's timer ends at the first tick of the system's clock at or after its time, every
// 15.625 ms by default, every 1 ms once the process has asked for that resolution. The pacer is
// sans-io, so it is driven here by a simulated clock, with no sockets and no sleeping: each step
// is sent, answered a moment later (the game simulates a loop first), the pacer yields the
// pause, and the next step is sent when the pause's wake-up comes, rounded up to the tick.
// Reports the spread of the intervals between the steps sent (p1, p50, p99, and their least
// and greatest), their lateness against the schedule, and the rate, for each tick.
// Usage: client_pacing_bench [STEPS]  (13440 unless told: ten minutes of game)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

#include "client/pacing.hpp"

namespace {

using Clock = sc2v::StepPacer::Clock;
using Nanoseconds = std::chrono::nanoseconds;

// A clock's tick: the wake-ups of a timer come on its multiples, counted from the system's start.
struct Tick {
    const char* name;
    Nanoseconds period;  // zero: a wake-up comes at its time
};

// `at` rounded up to the next multiple of `tick` since the clock's epoch.
Clock::time_point on_tick(Clock::time_point at, Nanoseconds tick)
{
    if (tick.count() == 0)
        return at;
    auto since = at.time_since_epoch();
    auto ticks = (since + tick - Nanoseconds(1)) / tick;
    return Clock::time_point(ticks * tick);
}

double percentile(std::vector<double> values, double fraction)
{
    std::ranges::sort(values);
    auto index = static_cast<std::size_t>(std::lround(fraction * static_cast<double>(values.size() - 1)));
    return values[index];
}

// The steps of one game on `tick`: the intervals between the steps sent, and the lateness of
// each step sent after the first completed, in milliseconds.
struct Run {
    std::vector<double> intervals;
    std::vector<double> lateness;
    double seconds = 0;
    std::uint64_t steps = 0;
};

Run play(const Tick& tick, std::size_t steps)
{
    // The game's answer comes 0.5 to 3 ms after the request; the same answers for every tick.
    std::mt19937 random(42);
    std::uniform_int_distribution<long> answer_us(500, 3000);
    // The game starts a little after a tick of the system's clock (ticks are counted from its
    // epoch; the phase drifts through every value over a game, 44.6 ms being no multiple of it).
    auto now = Clock::time_point(std::chrono::seconds(1000) + std::chrono::microseconds(3300));
    sc2v::StepPacer pacer;
    Run run;
    std::optional<Clock::time_point> last_sent;
    for (std::size_t i = 0; i < steps; ++i) {
        pacer.send_step(now);
        if (auto start = pacer.pace_start()) {
            run.lateness.push_back(sc2v::step_lateness_ms(*start, pacer.step_count(), now));
            run.seconds = std::chrono::duration<double>(now - *start).count();
            run.steps = pacer.step_count();
        }
        if (last_sent)
            run.intervals.push_back(std::chrono::duration<double, std::milli>(now - *last_sent).count());
        last_sent = now;
        now += std::chrono::microseconds(answer_us(random));
        auto pause = pacer.complete_step(now);
        // No pause, no timer: the next step goes at once, as the client sends it.
        if (pause.count() > 0)
            now = on_tick(now + pause, tick.period);
    }
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    std::size_t steps = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 13440;
    if (steps < 3) {
        std::fprintf(stderr, "usage: client_pacing_bench [STEPS]  (at least 3)\n");
        return 2;
    }
    const Tick ticks[] = {
        {"15.625 ms tick (Windows' default)", std::chrono::microseconds(15625)},
        {"1 ms tick (timeBeginPeriod(1))", std::chrono::milliseconds(1)},
        {"exact wake-ups", Nanoseconds(0)},
    };
    std::printf("%zu steps, the game answering 0.5 to 3 ms after each request; milliseconds\n\n", steps);
    std::printf(
        "| clock | interval p1 | p50 | p99 | least | greatest | lateness p50 | p99 | greatest | rate "
        "(steps/s) |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& tick : ticks) {
        auto run = play(tick, steps);
        std::printf("| %s | %.3f | %.3f | %.3f | %.3f | %.3f | %+.3f | %+.3f | %+.3f | %.4f |\n", tick.name,
                    percentile(run.intervals, 0.01), percentile(run.intervals, 0.50),
                    percentile(run.intervals, 0.99), *std::ranges::min_element(run.intervals),
                    *std::ranges::max_element(run.intervals), percentile(run.lateness, 0.50),
                    percentile(run.lateness, 0.99), *std::ranges::max_element(run.lateness),
                    static_cast<double>(run.steps) / run.seconds);
    }
    return 0;
}
