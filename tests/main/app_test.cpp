// The main sequence on its console, in the test's process: the window's title, a failed write
// kept for the end once the game has started, and the program's end: the outcome shown and the
// exit status.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/build_config.hpp"
#include "main/app.hpp"
#include "platform/text.hpp"
#include "support/program.hpp"
#include "support/scripted_console.hpp"
#include "support/waiting.hpp"

namespace sc2v {
namespace {

TEST(MainSequence, NamesTheWindowAndKeepsWriteFailuresOnceTheGameHasStarted)
{
    // An installation whose game cannot start: its program is an empty file.
    test::TempDir work;
    // The folder the player types is remembered in the state folder: the test's own.
    const test::StateHome state(work.path() / "state");
    auto install = work.path() / "StarCraft II";
    test::write_file(install / "Versions" / "Base75689" / "SC2_x64.exe", "");
    test::write_file(install / "Maps" / "LeyLinesAIE_v3.SC2Map", "map");
    struct Case {
        const char* what;
        std::string input;
        bool game_started;
    };
    const Case cases[] = {
        {"the lobby fails: the input ends", "", false},
        {"the game cannot start", install.string() + "\n3\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto runtime = Runtime::create();
        ASSERT_TRUE(runtime);
        test::ScriptedConsole console(c.input);
        GameTally tally;
        InterruptHandler interrupts(console);
        auto outcome = (*runtime)->block_on(run(**runtime, console, tally, interrupts));
        runtime->reset();
        EXPECT_FALSE(outcome);
        EXPECT_EQ(console.titles(),
                  std::vector<std::string>{std::string("sc2-versus ") + build_config::version});
        EXPECT_EQ(console.keeps_write_failures(), c.game_started);
        EXPECT_EQ(tally.started, c.game_started);
        // The game launcher prints on the same console as the lobby.
        EXPECT_EQ(console.out().find("Starting StarCraft II...\n") != std::string::npos, c.game_started)
            << console.out();
    }
}

#ifndef _WIN32
// The scripted console, with what a test does as the main sequence prints, asks to keep write
// failures and finishes the record.
class HookedConsole final : public ProgramConsole {
public:
    explicit HookedConsole(std::string input) : inner_(std::move(input)) {}

    std::function<void(std::string_view text)> on_print = [](std::string_view) {};
    std::function<void()> on_keep_write_failures = [] {};
    std::function<void(std::optional<std::string_view> ending, int exit_status)> on_finish_record =
        [](std::optional<std::string_view>, int) {};

    void print(std::string_view text) override
    {
        inner_.print(text);
        on_print(text);
    }
    void print_error(std::string_view text) override { inner_.print_error(text); }
    void note(std::string_view text) override { inner_.note(text); }
    Result<void> print_prompt(std::string_view text) override { return inner_.print_prompt(text); }
    Result<std::string> read_line() override { return inner_.read_line(); }
    bool is_terminal() override { return false; }
    void set_title(std::string_view title) override { inner_.set_title(title); }
    void keep_write_failures() override
    {
        inner_.keep_write_failures();
        on_keep_write_failures();
    }
    std::optional<Error> write_failure() override { return std::nullopt; }
    void finish_record(std::span<const std::string> game, std::optional<std::string_view> ending,
                       int exit_status) override
    {
        inner_.finish_record(game, ending, exit_status);
        on_finish_record(ending, exit_status);
    }
    std::optional<std::filesystem::path> record_file() override { return std::nullopt; }
    using ProgramConsole::fatal_stop;
    [[noreturn]] void fatal_stop(const Error& error, std::span<const std::string> game,
                                 const std::function<void()>& last_step) override
    {
        inner_.fatal_stop(error, game, last_step);
    }

    std::string out() const { return inner_.out(); }

private:
    test::ScriptedConsole inner_;
};

// An exception that escapes the game once it has started is an error like any other for the
// clean-up: its text printed alone, the API disconnected and the game stopped; only then is it
// thrown on, to end the program fatally.
TEST(MainSequence, AnExceptionFromTheGameStillCleansUpBeforeItIsThrownOn)
{
    test::TempDir work;
    // The folder the player types is remembered in the state folder: the test's own.
    const test::StateHome state(work.path() / "state");
    auto install = work.path() / "StarCraft II";
    auto pid_file = work.path() / "game.pid";
    test::write_file(install / "Versions" / "Base75689" / "SC2_x64.exe",
                     "#!/bin/sh\necho $$ > '" + pid_file.string() + ".part' && mv '" + pid_file.string() +
                         ".part' '" + pid_file.string() + "'\nexec sleep 30\n");
    std::filesystem::permissions(install / "Versions" / "Base75689" / "SC2_x64.exe",
                                 std::filesystem::perms::owner_all);
    std::filesystem::create_directories(install / "Support64");
    test::write_file(install / "Maps" / "LeyLinesAIE_v3.SC2Map", "map");

    auto runtime = Runtime::create();
    ASSERT_TRUE(runtime);
    // Thrown as the client begins, once the game is running.
    HookedConsole console(install.string() + "\n3\n");
    std::atomic<bool> thrown = false;
    console.on_print = [&](std::string_view text) {
        if (!thrown && text.find("Connecting to StarCraft II") != std::string_view::npos) {
            thrown = true;
            (void)test::eventually([&] { return std::filesystem::exists(pid_file); });
            throw std::runtime_error("the console broke");
        }
    };
    GameTally tally;
    InterruptHandler interrupts(console);
    EXPECT_THROW((*runtime)->block_on(run(**runtime, console, tally, interrupts)), std::runtime_error);
    runtime->reset();

    auto out = console.out();
    EXPECT_NE(out.find("Connecting to StarCraft II...\nfatal: the console broke\nDisconnecting...\n"),
              std::string::npos)
        << out;
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(pid_file); }));
    auto pid = std::stol(test::read_file(pid_file));
    bool gone = test::process_gone(pid);
    if (!gone) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
    }
    EXPECT_TRUE(gone) << "the game was left running";
}

// An interrupt between the lobby's end and the game's start (here as the main sequence makes
// ready for the game) finds the handler as the lobby left it: the record is finished, and the
// signal ends the program as it would have.
TEST(MainSequenceDeathTest, AnInterruptBetweenTheLobbyAndTheGameFinishesTheRecord)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir work;
    // The folder the player types is remembered in the state folder: the test's own.
    const test::StateHome state(work.path() / "state");
    auto install = work.path() / "StarCraft II";
    test::write_file(install / "Versions" / "Base75689" / "SC2_x64.exe", "");
    test::write_file(install / "Maps" / "LeyLinesAIE_v3.SC2Map", "map");
    EXPECT_EXIT(
        {
            HookedConsole console(install.string() + "\n3\n");
            console.on_keep_write_failures = [] {
                ::kill(::getpid(), SIGINT);
                // Taken on a thread of its own, which ends the program.
                std::this_thread::sleep_for(std::chrono::seconds(30));
            };
            console.on_finish_record = [](std::optional<std::string_view> ending, int exit_status) {
                std::fprintf(stderr, "record ended: %s, status %d\n",
                             std::string(ending.value_or("")).c_str(), exit_status);
            };
            InterruptHandler interrupts(console);
            InterruptSource source(interrupts);
            auto runtime = Runtime::create();
            if (!runtime)
                std::_Exit(3);
            GameTally tally;
            (void)(*runtime)->block_on(run(**runtime, console, tally, interrupts));
            std::_Exit(2);
        },
        testing::KilledBySignal(SIGINT), "record ended: interrupted, status 130");
}
#endif

TEST(ProgramEnd, ShowsTheOutcomeAndYieldsTheExitStatus)
{
    struct Case {
        const char* what;
        RunOutcome outcome;
        std::string out;
        std::string err;
        int status;
        std::optional<std::string> ending;  // as the record's summary tells it
    };
    const auto game_file = std::filesystem::path("Versions") / "Base75689" / "SC2_x64.exe";
    const Case cases[] = {
        {"the game build is missing", std::optional(MissingGameBuild{"Base75689", std::nullopt}),
         "StarCraft II version Base75689 not found. Watch any replay from Botvale to get it.\n", "", 1,
         "StarCraft II version Base75689 not found"},
        {"the game file is missing", std::optional(MissingGameBuild{"Base75689", game_file}),
         "StarCraft II's game file is missing: " + path_text(game_file) +
             " (an antivirus program may have quarantined it)\n",
         "", 1, "StarCraft II's game file is missing: " + path_text(game_file)},
        {"an error", fail(Error("standard input has ended").context("failed to read input")), "",
         "Error: failed to read input\n\nCaused by:\n    standard input has ended\n", 1,
         "failed to read input: standard input has ended"},
        {"success", std::nullopt, "", "", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScriptedConsole console;
        InterruptHandler interrupts(console);
        EXPECT_EQ(end_program(console, c.outcome, GameTally{}, interrupts), c.status);
        EXPECT_EQ(console.out(), c.out);
        EXPECT_EQ(console.err(), c.err);
        EXPECT_EQ(console.record_end(),
                  (test::ScriptedConsole::RecordEnd{{"Game: not started"}, c.ending, c.status}));
        EXPECT_EQ(interrupts.take(InterruptKind::request, 130), InterruptAction::leave_to_platform)
            << "the run has ended";
    }
}

}  // namespace
}  // namespace sc2v
