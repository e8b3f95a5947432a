#include "client/pacing.hpp"

#include <gtest/gtest.h>

namespace sc2v {
namespace {

using namespace std::chrono_literals;
using Clock = StepPacer::Clock;

const Clock::time_point t0 = Clock::time_point() + 1000s;

TEST(Pacing, FirstStepStartsTheClockAndPausesOneStepTruncated)
{
    StepPacer pacer;
    EXPECT_EQ(pacer.complete_step(t0), 44ms);
    EXPECT_EQ(pacer.pace_start(), t0);
    EXPECT_EQ(pacer.step_count(), 1u);
}

TEST(Pacing, PausesRunToTheScheduleNotFromTheLastStep)
{
    StepPacer pacer;
    pacer.complete_step(t0);
    // Step 2 completes 50.5 ms in; its schedule is 89.29 ms: 38.79 ms left, truncated.
    EXPECT_EQ(pacer.complete_step(t0 + 50500us), 38ms);
    // 224 steps are scheduled at exactly 10 s.
    StepPacer exact;
    for (int i = 0; i < 223; ++i)
        exact.complete_step(t0);
    EXPECT_EQ(exact.complete_step(t0 + 9990ms), 10ms);
    EXPECT_EQ(exact.complete_step(t0 + 10s), 44ms);
}

TEST(Pacing, CatchesUpWithoutLimitAfterAStall)
{
    StepPacer pacer;
    auto now = t0;
    pacer.complete_step(now);
    now += 44ms;
    pacer.complete_step(now);
    now += 1s;  // a stall

    int unpaused = 0;
    // Each step then takes 1 ms until the count leads the clock again.
    for (;;) {
        now += 1ms;
        if (pacer.complete_step(now) > 0ms)
            break;
        ++unpaused;
    }
    EXPECT_GE(unpaused, 21);
    EXPECT_LE(unpaused, 23);
}

TEST(Pacing, NoPauseWhenScheduleDoesNotLead)
{
    StepPacer pacer;
    pacer.complete_step(t0);
    EXPECT_EQ(pacer.complete_step(t0 + 2s), 0ms);
    EXPECT_EQ(pacer.pace_start(), t0) << "never reset";
}

TEST(Pacing, LatenessIsTheSendingLessItsPlaceInTheSchedule)
{
    struct Case {
        const char* what;
        std::uint64_t completed;
        Clock::duration sent;  // after the first step completed
        double lateness_ms;
    };
    const Case cases[] = {
        {"step 1 on time", 1, 44642857ns, 0.0},
        {"step 1 early by the truncated pause", 1, 44ms, -0.642857},
        {"step 224 a quarter second late", 224, 10250ms, 250.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(step_lateness_ms(t0, c.completed, t0 + c.sent), c.lateness_ms, 1e-3);
    }
}

TEST(Pacing, KeepsTheWorstLatenessOfTheStepsSentAfterTheFirst)
{
    StepPacer pacer;
    pacer.send_step(t0 - 5s);  // the first step: no schedule yet
    EXPECT_EQ(pacer.worst_lateness_ms(), std::nullopt);
    auto now = t0;
    pacer.complete_step(now);
    pacer.send_step(now + 44ms);  // a little early
    EXPECT_NEAR(*pacer.worst_lateness_ms(), -0.642857, 1e-3);
    now += 45ms;
    pacer.complete_step(now);
    pacer.send_step(now + 300ms);  // a stall: step 2 is due at 89.29 ms, sent at 345 ms
    pacer.complete_step(now + 301ms);
    pacer.send_step(now + 302ms);  // catching up: step 3 is due at 133.93 ms
    EXPECT_NEAR(*pacer.worst_lateness_ms(), 345 - 2 * StepPacer::step_ms, 1e-3);
    EXPECT_EQ(pacer.last_step(), now + 301ms);
    EXPECT_EQ(pacer.step_count(), 3u);
}

}  // namespace
}  // namespace sc2v
