// The main sequence on its console, in the test's process: the window's title, a failed write
// kept for the end once the game has started, and the program's end: the outcome shown and the
// exit status.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#endif

#include <atomic>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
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
        auto outcome = (*runtime)->block_on(run(**runtime, console, tally));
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
// The scripted console, whose output throws once, at the first text holding `fault`, once
// `ready` holds (or a few seconds have passed).
class ThrowingConsole final : public ProgramConsole {
public:
    ThrowingConsole(std::string input, std::string fault, std::function<bool()> ready)
        : inner_(std::move(input)), fault_(std::move(fault)), ready_(std::move(ready))
    {
    }

    void print(std::string_view text) override
    {
        inner_.print(text);
        if (!thrown_ && text.find(fault_) != std::string_view::npos) {
            thrown_ = true;
            (void)test::eventually(ready_);
            throw std::runtime_error("the console broke");
        }
    }
    void print_error(std::string_view text) override { inner_.print_error(text); }
    void note(std::string_view text) override { inner_.note(text); }
    Result<void> print_prompt(std::string_view text) override { return inner_.print_prompt(text); }
    Result<std::string> read_line() override { return inner_.read_line(); }
    bool is_terminal() override { return false; }
    void set_title(std::string_view title) override { inner_.set_title(title); }
    void keep_write_failures() override { inner_.keep_write_failures(); }
    std::optional<Error> write_failure() override { return std::nullopt; }
    void finish_record(std::span<const std::string> game, std::optional<std::string_view> ending,
                       int exit_status) override
    {
        inner_.finish_record(game, ending, exit_status);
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
    std::string fault_;
    std::function<bool()> ready_;
    std::atomic<bool> thrown_ = false;
};

// An exception that escapes the game once it has started is an error like any other for the
// clean-up: its text printed alone, the API disconnected and the game stopped; only then is it
// thrown on, to end the program fatally.
TEST(MainSequence, AnExceptionFromTheGameStillCleansUpBeforeItIsThrownOn)
{
    test::TempDir work;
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
    ThrowingConsole console(install.string() + "\n3\n", "Connecting to StarCraft II",
                            [&] { return std::filesystem::exists(pid_file); });
    GameTally tally;
    EXPECT_THROW((*runtime)->block_on(run(**runtime, console, tally)), std::runtime_error);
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
        EXPECT_EQ(end_program(console, c.outcome, GameTally{}), c.status);
        EXPECT_EQ(console.out(), c.out);
        EXPECT_EQ(console.err(), c.err);
        EXPECT_EQ(console.record_end(),
                  (test::ScriptedConsole::RecordEnd{{"Game: not started"}, c.ending, c.status}));
    }
}

}  // namespace
}  // namespace sc2v
