// The console window the program holds open at its end: the decision from the console's
// process list, what the window shows before it closes, and the program through pipes, where it
// never holds anything.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness/programs.hpp"
#include "main/console_window.hpp"
#include "platform/text.hpp"
#include "support/program.hpp"
#include "support/scripted_console.hpp"

namespace sc2v {
namespace {

TEST(ConsoleWindow, ClosesWithTheProgramOnlyWhenItIsTheConsolesOneProcess)
{
    const std::uint32_t self = 4242;
    struct Case {
        const char* what;
        std::vector<std::uint32_t> processes;
        bool streams_on_console;
        bool closes;
    };
    const Case cases[] = {
        {"started from Explorer: a console of its own", {self}, true, true},
        {"started from a terminal: its shell shares the console", {1200, self}, true, false},
        {"the shell listed after the program", {self, 1200}, true, false},
        {"a child process still on the console keeps the window", {self, 5000}, true, false},
        {"a console of its own with redirected streams", {self}, false, false},
        {"no console, or no list from the platform", {}, true, false},
        {"a list without the program", {1200}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(window_closes_with_program(c.processes, self, c.streams_on_console), c.closes);
    }
}

TEST(ConsoleWindow, OwnWindowTellsWhereTheRecordIsAndWhomToAskThenWaitsForOneLine)
{
    auto record = std::filesystem::path("state") / "sc2-versus" / "last-game.log";
    const std::string record_line = "The record of this game is in " + path_text(record) + "\n";
    const std::string closing = "Press Enter to close this window.\n";
    struct Case {
        const char* what;
        std::optional<std::filesystem::path> record;
        std::string contact;
        std::string out;
    };
    const Case cases[] = {
        {"a record and a contact", record, "help@example.org",
         record_line + "For help, contact help@example.org\n" + closing},
        {"a package without a contact", record, "", record_line + closing},
        {"a record that could not be written", std::nullopt, "https://example.org/help",
         "For help, contact https://example.org/help\n" + closing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScriptedConsole console("\ntyped later\n");
        hold_own_window(console, c.record, c.contact);
        EXPECT_EQ(console.out(), c.out);
        EXPECT_EQ(console.unread(), "typed later\n");
    }
}

// Every end that reports to the player, with the program's streams on pipes: the transcript
// ends where it always did, with no closing line (the end of input would end a wait at once,
// after the line).
TEST(ConsoleWindow, ThroughPipesTheProgramEndsWithoutTheClosingLine)
{
    test::TempDir work;
    test::write_file(work.path() / "no game" / "Maps" / "LeyLinesAIE_v3.SC2Map", "map");
    std::filesystem::create_directories(work.path() / "no game" / "Versions");
    struct Case {
        const char* what;
        std::string input;
        std::string last_output;
        std::string error_report;
    };
    const Case cases[] = {
        {"the game build is missing", "no game\n",
         "StarCraft II version Base75689 not found. Watch any replay from Botvale to get it.\n", ""},
        {"the error report", "", "Enter your StarCraft II installation path: ",
         "Error: failed to read input\n\nCaused by:\n    standard input has ended\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = test::run_program(test::programs::versus, {}, c.input, work.path());
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_TRUE(run.out.ends_with(c.last_output)) << run.out;
        EXPECT_EQ(run.out.find("Press Enter"), std::string::npos) << run.out;
        EXPECT_EQ(run.err, c.error_report);
    }
}

}  // namespace
}  // namespace sc2v
