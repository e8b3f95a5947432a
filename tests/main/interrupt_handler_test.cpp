// The program's one handler of interrupts: what each interrupt does in each phase of the run,
// and the handler doing it, delivered from a thread of the test's as the platform delivers it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "main/interrupt.hpp"
#include "support/scripted_console.hpp"
#include "support/waiting.hpp"

namespace sc2v {
namespace {

using namespace std::chrono_literals;

TEST(InterruptAction, AnswersEachInterruptInEachPhase)
{
    using enum InterruptAction;
    constexpr auto request = InterruptKind::request;
    constexpr auto process_end = InterruptKind::process_end;
    struct Case {
        RunPhase phase;
        InterruptKind kind;
        bool first;
        InterruptAction action;
    };
    const Case cases[] = {
        // Nothing to clean up: the record, then the platform's own end, whatever the interrupt.
        {RunPhase::lobby, request, true, end_in_lobby},
        {RunPhase::lobby, request, false, end_in_lobby},
        {RunPhase::lobby, process_end, true, end_in_lobby},
        // The game ends and the clean-up runs; the player who insists has it cut short; a process
        // about to end waits for it.
        {RunPhase::game, request, true, end_game},
        {RunPhase::game, request, false, end_at_once},
        {RunPhase::game, process_end, true, end_game_and_hold},
        {RunPhase::game, process_end, false, end_game_and_hold},
        {RunPhase::clean_up, request, true, end_game},
        {RunPhase::clean_up, request, false, end_at_once},
        {RunPhase::clean_up, process_end, true, end_game_and_hold},
        {RunPhase::clean_up, process_end, false, end_game_and_hold},
        // The record is finished: the platform ends the program as it would have.
        {RunPhase::ended, request, true, leave_to_platform},
        {RunPhase::ended, request, false, leave_to_platform},
        {RunPhase::ended, process_end, true, leave_to_platform},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "phase " << static_cast<int>(c.phase) << ", kind "
                                        << static_cast<int>(c.kind) << ", first " << c.first);
        EXPECT_EQ(interrupt_action(c.phase, c.kind, c.first), c.action);
    }
}

// The handler as the platform's source uses it: what it does itself, and what it leaves to the
// platform, phase by phase through one run.
TEST(InterruptHandler, DoesWhatEachPhaseAsksAndLeavesThePlatformItsPart)
{
    test::ScriptedConsole console;
    InterruptHandler handler(console);
    EXPECT_EQ(handler.take(InterruptKind::request, 130), InterruptAction::end_in_lobby);
    EXPECT_EQ(console.record_end(),
              (test::ScriptedConsole::RecordEnd{{"Game: not started"}, "interrupted", 130}));
    EXPECT_FALSE(handler.interrupt().raised());

    test::ScriptedConsole game_console;
    InterruptHandler in_game(game_console);
    in_game.enter(RunPhase::game);
    EXPECT_EQ(in_game.take(InterruptKind::request, 130), InterruptAction::end_game);
    EXPECT_TRUE(in_game.interrupt().raised());
    in_game.enter(RunPhase::ended);
    EXPECT_EQ(in_game.take(InterruptKind::request, 130), InterruptAction::leave_to_platform);
    EXPECT_EQ(game_console.record_end(), std::nullopt) << "the record is the program's to finish";
}

// An interrupt first taken during the clean-up (a game that ended by itself, its end held on the
// screen) ends that hold as it would have ended the game.
TEST(InterruptHandler, TheFirstInterruptOfTheCleanUpRaisesTheInterrupt)
{
    test::ScriptedConsole console;
    InterruptHandler handler(console);
    handler.enter(RunPhase::game);
    handler.enter(RunPhase::clean_up);
    EXPECT_EQ(handler.take(InterruptKind::request, 130), InterruptAction::end_game);
    EXPECT_TRUE(handler.interrupt().raised());
}

// A held platform handler goes once the record is finished, or after its bound.
TEST(InterruptHandler, AHoldLastsUntilTheRunHasEndedOrItsBoundHasPassed)
{
    test::ScriptedConsole console;
    InterruptHandler handler(console);
    handler.enter(RunPhase::game);
    std::atomic<bool> bounded_returned = false;
    std::atomic<bool> returned = false;
    std::jthread bounded([&] {
        handler.hold(50ms);
        bounded_returned = true;
    });
    std::jthread held([&] {
        handler.hold();
        returned = true;
    });
    EXPECT_TRUE(test::eventually([&] { return bounded_returned.load(); }));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned);
    handler.enter(RunPhase::clean_up);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned);
    handler.enter(RunPhase::ended);
    EXPECT_TRUE(test::eventually([&] { return returned.load(); }));
}

TEST(InterruptHandler, RefusesASecondGameInReach)
{
    test::ScriptedConsole console;
    InterruptHandler handler(console);
    {
        auto reach = handler.reach_game([] {});
        EXPECT_THROW((void)handler.reach_game([] {}), std::logic_error);
    }
    EXPECT_NO_THROW((void)handler.reach_game([] {}));
}

// The player insists: the game in reach is ended at once and the program ends with status 1,
// however long the clean-up would take. A game out of reach again is not called.
TEST(InterruptHandlerDeathTest, ASecondInterruptEndsTheGameInReachAndTheProgramAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool in_reach : {true, false}) {
        SCOPED_TRACE(in_reach);
        EXPECT_EXIT(
            {
                test::ScriptedConsole console;
                InterruptHandler handler(console);
                std::optional<InterruptHandler::GameInReach> reach(
                    handler.reach_game([] { std::fputs("game ended at once\n", stderr); }));
                if (!in_reach)
                    reach.reset();
                handler.enter(RunPhase::game);
                if (handler.take(InterruptKind::request, 130) != InterruptAction::end_game)
                    std::_Exit(3);
                std::jthread insisting([&] {
                    std::this_thread::sleep_for(100ms);
                    (void)handler.take(InterruptKind::request, 130);
                });
                // A clean-up that takes its time.
                std::this_thread::sleep_for(60s);
                std::_Exit(2);
            },
            testing::ExitedWithCode(1), in_reach ? "game ended at once" : "^$");
    }
}

}  // namespace
}  // namespace sc2v
