// Whole games that end without the program's own clean-up, or with it cut short: the game
// never outlives the program, and the record of the last game still says how the run ended.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/prctl.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "harness/programs.hpp"
#include "support/last_game_log.hpp"
#include "support/program.hpp"
#include "support/waiting.hpp"
#include "whole_game.hpp"

// A namespace of their own: the whole-game tests are compiled together.
namespace sc2v::cleanup_e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef _WIN32
void adopt_orphans() {}

// True once the game `pid` has gone (within a generous bound: its end is the system's work).
bool game_ends(long pid)
{
    return test::eventually([&] { return test::process_gone(pid); }, 15s);
}
#else
// The game left by the program becomes this process's child, so that the test sees its end
// and reaps it rather than waiting on whatever else would.
void adopt_orphans()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

bool game_ends(long pid)
{
    return test::eventually(
        [&] {
            int status = 0;
            auto reaped = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
            return reaped == pid || (reaped < 0 && errno == ECHILD && test::process_gone(pid));
        },
        15s);
}
#endif

// A whole game whose game, should the program leave it running, does not outlive the test.
class Cleanup : public test::WholeGameFixture {
protected:
    void SetUp() override
    {
        adopt_orphans();
        WholeGameFixture::SetUp();
        install_game();
        start_match_server();
    }

    void TearDown() override
    {
        WholeGameFixture::TearDown();
        // A game left running fails the test; it is not left to outlive it.
        if (auto pid = game_pid(); pid && !test::process_gone(*pid)) {
            test::kill_process(*pid);
            (void)game_ends(*pid);
        }
    }

    // True once the game has answered `count` requests.
    bool answered(int count)
    {
        auto lines = test::split_lines(test::read_text(record_file()));
        return std::ranges::count_if(lines, [](const auto& line) { return line.starts_with("request "); }) >=
               count;
    }

    // Plays with the game taking `extra` switches, and calls `act` with the program's process
    // id once the game has answered `requests` requests; `options` says how the program runs
    // besides.
    test::ProgramRun play(const std::vector<std::string>& extra, int requests,
                          const std::function<void(long)>& act, test::RunOptions options = {})
    {
        set_game_switches(extra);
        options.timeout = 40s;
        options.while_running = [&](long pid, const test::ProgramRun&) {
            if (!answered(requests))
                return false;
            act(pid);
            return true;
        };
        return test::run_program(test::programs::versus, {}, lobby_answers(), work_.path(), options);
    }

    // The player insisted: the program ended with status 1 and took the game with it, and the
    // record ends with how the run ended.
    void expect_insisted_end(const test::ProgramRun& run)
    {
        EXPECT_EQ(run.exit_status, 1);
        expect_game_ends();
        auto log = test::read_last_game_log(work_.path() / "state");
        auto notes = test::texts_tagged(log, "log");
        EXPECT_NE(std::ranges::find(notes, "Game stopped by the program, at once"), notes.end());
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[log.size() - 2], (test::LogLine{"sum", "Ended: interrupted again"}));
        EXPECT_EQ(log.back(), (test::LogLine{"sum", "Exit status: 1"}));
    }

    void expect_game_ends()
    {
        auto pid = game_pid();
        ASSERT_TRUE(pid.has_value()) << "the game never started";
        EXPECT_TRUE(game_ends(*pid)) << "the game outlived the program";
    }
};

// Ctrl+C, then Ctrl+C again while the clean-up waits on a slow game's step: the player insists.
// The game goes at once, and the record ends with how the run ended before the program does.
TEST_F(Cleanup, InterruptTwiceStopsTheGameAndEndsTheRecord)
{
    std::string why;
    if (!test::can_interrupt(why))
        GTEST_SKIP() << why;
    // The create, the join and a step under way, which takes its time.
    auto run = play({"--slow-step-ms", "3000"}, 3, [](long pid) {
        test::interrupt_program(pid);
        std::this_thread::sleep_for(20ms);
        test::interrupt_program(pid);
    });
    expect_insisted_end(run);
}

#ifndef _WIN32
// Ctrl+C, then Ctrl+C again while the main thread is stuck in a write to standard output that
// does not complete (a terminal that stopped reading, a save that hangs): the interrupts need
// nothing of it, and the second still ends the game and the program.
TEST_F(Cleanup, InterruptTwiceWhileTheMainThreadIsBlockedStillEndsTheGameAndTheProgram)
{
    test::RunOptions options;
    // The game's end, printed on the main thread after the first interrupt, blocks it.
    options.block_output_when = [this](const test::ProgramRun&) { return answered(5); };
    std::chrono::steady_clock::time_point insisted;
    auto run = play(
        {}, 5,
        [&](long pid) {
            test::interrupt_program(pid);
            std::this_thread::sleep_for(2s);
            test::interrupt_program(pid);
            insisted = std::chrono::steady_clock::now();
        },
        options);
    auto took = std::chrono::steady_clock::now() - insisted;
    RecordProperty("exit_after_insisting_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, 20s);
    expect_insisted_end(run);
}
#endif

// The program is killed mid-game (Task Manager, kill -9): nothing of it runs, yet its game ends.
TEST_F(Cleanup, KilledMidGameTakesTheGameWithIt)
{
    auto run = play({}, 20, [](long pid) { test::kill_process(pid); });
    EXPECT_NE(run.exit_status, 0);
    expect_game_ends();
}

}  // namespace
}  // namespace sc2v::cleanup_e2e
