// The main sequence on its console, in the test's process: the window's title, a failed write
// kept for the end once the game has started, and the program's end: the outcome shown and the
// exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/build_config.hpp"
#include "main/app.hpp"
#include "support/program.hpp"
#include "support/scripted_console.hpp"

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

TEST(ProgramEnd, ShowsTheOutcomeAndYieldsTheExitStatus)
{
    struct Case {
        const char* what;
        RunOutcome outcome;
        std::string out;
        std::string err;
        int status;
    };
    const Case cases[] = {
        {"the game build is missing", std::optional(MissingGameBuild{"Base75689"}),
         "StarCraft II version Base75689 not found. Watch any replay from Botvale to get it.\n", "", 1},
        {"an error", fail(Error("standard input has ended").context("failed to read input")), "",
         "Error: failed to read input\n\nCaused by:\n    standard input has ended\n", 1},
        {"success", std::nullopt, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScriptedConsole console;
        EXPECT_EQ(end_program(console, c.outcome, GameTally{}), c.status);
        EXPECT_EQ(console.out(), c.out);
        EXPECT_EQ(console.err(), c.err);
    }
}

}  // namespace
}  // namespace sc2v
