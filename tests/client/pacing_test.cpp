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

}  // namespace
}  // namespace sc2v
