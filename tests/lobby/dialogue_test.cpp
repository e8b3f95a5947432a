// The lobby's dialogue: in the test's process through a scripted console, and through the real
// program's own console (pipes, a terminal, the end of input, bytes that are not UTF-8, a closed
// standard output).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "harness/programs.hpp"
#include "lobby/lobby.hpp"
#include "platform/text.hpp"
#include "support/coro_test.hpp"
#include "support/platform.hpp"
#include "support/program.hpp"
#include "support/scripted_console.hpp"

namespace sc2v {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string menu =
    "\nSelect your race:\n1 - Terran\n2 - Zerg\n3 - Protoss\n4 - Random\nEnter your choice (1-4): ";
const std::string path_prompt = "Enter your StarCraft II installation path: ";
const std::string invalid_choice = "Invalid choice. Please enter 1, 2, 3, or 4.\n";
const std::string input_ended = "failed to read input: standard input has ended";

// The error's message and causes, joined by ": ".
std::string chain(const Error& error)
{
    std::string text = error.message();
    for (const auto& cause : error.causes())
        text += ": " + cause;
    return text;
}

// An installation folder with the game build and the map, in a folder of the test's own.
class Dialogue : public test::CoroTest {
protected:
    void SetUp() override
    {
        install_ = work_.path() / "My Games" / "StarCraft II";
        test::write_file(install_ / "Versions" / "Base75689" / "SC2_x64.exe", "");
        test::write_file(install_ / "Maps" / "LeyLinesAIE_v3.SC2Map", "map");
        fs::create_directories(no_build_ / "Versions");
    }

    // What the lobby came to, what it showed, and the settings it left.
    struct Lobby {
        Result<std::optional<MissingGameBuild>> outcome;
        std::string out;
        std::string unread;  // the input that the lobby did not read
        Settings settings;
    };

    // The lobby on the built-in settings, configured with `configured` (by default a folder that
    // does not exist), answering with `input`.
    Lobby lobby(const std::string& input, const std::optional<fs::path>& configured = std::nullopt)
    {
        auto settings = default_settings();
        settings.sc2_path = configured.value_or(missing_);
        test::ScriptedConsole console(input);
        boost::asio::thread_pool blocking(1);
        auto outcome = run(prepare_lobby(console, settings, blocking.get_executor()));
        blocking.join();
        return {std::move(outcome), console.out(), console.unread(), std::move(settings)};
    }

    std::string missing_line() const
    {
        return "Configured SC2 path does not exist: " + path_text(missing_) + "\n";
    }

    test::TempDir work_;
    fs::path install_;
    fs::path missing_ = work_.path() / "nowhere";
    fs::path no_build_ = work_.path() / "No Build";  // an installation without any game build
};

TEST_F(Dialogue, QuotedPathThenWrongRacesThenProtoss)
{
    auto run = lobby("   \"\"\n\t\n\"" + install_.string() + "\"\n03\n3.\nProtoss\n  3  \n");
    ASSERT_TRUE(run.outcome) << chain(run.outcome.error());
    EXPECT_EQ(*run.outcome, std::nullopt);
    std::string expected = missing_line() + path_prompt + "Path cannot be empty.\n" + path_prompt +
                           "Path cannot be empty.\n" + path_prompt;
    expected += menu + invalid_choice + menu + invalid_choice + menu + invalid_choice + menu +
                "Player race: Protoss\n";
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.settings.sc2_path, install_);
    EXPECT_EQ(run.settings.race, 3);
}

TEST_F(Dialogue, RelativePathIsUsedAsTyped)
{
    // Relative to the working folder, which the test makes its own for the while.
    auto before = fs::current_path();
    fs::current_path(work_.path());
    // The file system's calls would stop at the NUL and find the installation folder before it.
    auto run = lobby("My Games/nowhere\nMy Games/StarCraft II\0/Maps\nMy Games/StarCraft II\n1\n"s);
    fs::current_path(before);
    // as the platform shows them: Windows with its own separator
    auto shown_as = [](std::string path) {
        if (test::on_windows)
            std::ranges::replace(path, '/', '\\');
        return path;
    };
    const std::string shown[] = {shown_as("My Games/nowhere"), shown_as("My Games/StarCraft II\0/Maps"s)};
    std::string expected = missing_line() + path_prompt;
    for (const auto& path : shown)
        expected.append("Path does not exist: ").append(path).append("\n").append(path_prompt);
    expected += menu + "Player race: Terran\n";
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.settings.sc2_path, fs::path("My Games/StarCraft II"));
}

// The last answer needs no line end.
TEST_F(Dialogue, ConfiguredFolderPresentShowsTheMenuFirst)
{
    auto run = lobby("4", install_);
    EXPECT_EQ(run.out, menu + "Player race: Random\n");
    EXPECT_EQ(run.settings.race, 4);
}

TEST_F(Dialogue, EndOfInputAndTextThatIsNotUtf8EndEachPromptWithAnError)
{
    struct Case {
        const char* what;
        std::string input;
        std::string out;
        std::string error;
    };
    const Case cases[] = {
        {"the input ends at the path", "", missing_line() + path_prompt, input_ended},
        {"the input ends at the race, after a wrong answer", install_.string() + "\n2x\n",
         missing_line() + path_prompt + menu + invalid_choice + menu, input_ended},
        {"not UTF-8 at the path", "\xFF\n", missing_line() + path_prompt,
         "failed to read input: input is not valid UTF-8"},
        {"not UTF-8 at the race", install_.string() + "\n3\xC0\n", missing_line() + path_prompt + menu,
         "failed to read input: input is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = lobby(c.input);
        EXPECT_EQ(run.out, c.out);
        ASSERT_FALSE(run.outcome);
        EXPECT_EQ(chain(run.outcome.error()), c.error);
    }
}

TEST_F(Dialogue, MissingGameBuildStopsTheLobbyWithoutAWord)
{
    // An installation that holds other builds only.
    auto other = work_.path() / "Other";
    fs::create_directories(other / "Versions" / "Base70000");
    auto run = lobby(other.string() + "\n3\n");
    ASSERT_TRUE(run.outcome) << chain(run.outcome.error());
    ASSERT_TRUE(*run.outcome);
    EXPECT_EQ((*run.outcome)->version, "Base75689");
    EXPECT_EQ(run.out, missing_line() + path_prompt);
    EXPECT_EQ(run.unread, "3\n") << "the race is not asked for";
}

// What is not an installation (a path without a "Versions" folder in it: the game's own folders
// and files, another folder) is asked for again, the configured path included; the player is
// told why.
TEST_F(Dialogue, PathWithoutAVersionsFolderIsAskedForAgain)
{
    test::write_file(work_.path() / "a file", "");
    const fs::path not_installations[] = {
        install_ / "Versions",
        install_ / "Versions" / "Base75689" / "SC2_x64.exe",
        work_.path() / "My Games",
        work_.path() / "a file",
    };
    auto not_installation = [](const fs::path& path) {
        return "Not a StarCraft II installation (no Versions folder): " + path_text(path) + "\n";
    };
    std::string input;
    std::string expected = not_installation(work_.path()) + path_prompt;
    for (const auto& path : not_installations) {
        input += path.string() + "\n";
        expected += not_installation(path) + path_prompt;
    }
    auto run = lobby(input + install_.string() + "\n2\n", work_.path());
    ASSERT_TRUE(run.outcome) << chain(run.outcome.error());
    EXPECT_EQ(*run.outcome, std::nullopt);
    EXPECT_EQ(run.out, expected + menu + "Player race: Zerg\n");
    EXPECT_EQ(run.settings.sc2_path, install_);
}

// The program itself, on its own console.
class ProgramDialogue : public Dialogue {
protected:
    test::ProgramRun run(const std::string& input, const test::RunOptions& options = {})
    {
        return test::run_program(test::programs::versus, {}, input, work_.path(), options);
    }

    // The built-in installation folder, which the program looks for relative to its working
    // folder here.
    static std::string built_in_missing_line()
    {
        // Appended piece by piece: GCC 12 takes a chain of concatenations for an overflow
        // (GCC bug 105329).
        std::string line = "Configured SC2 path does not exist: ";
        line += R"(C:\Program Files (x86)\StarCraft II)";
        line += "\n";
        return line;
    }

    static std::string not_found()
    {
        return "StarCraft II version Base75689 not found. Watch any replay from Botvale to get it.\n";
    }
};

TEST_F(ProgramDialogue, ThroughPipes)
{
    struct Case {
        const char* what;
        std::string input;
        std::string out;  // all of it, or with `continues`, its start
        bool continues;
        std::string err;
    };
    const std::string report = "Error: failed to read input\n\nCaused by:\n    ";
    const Case cases[] = {
        {"answers, wrong and right, then a game that cannot start",
         "\"" + install_.string() + "\"\n3.\n 3 \n",
         built_in_missing_line() + path_prompt + menu + invalid_choice + menu + "Player race: Protoss\n",
         true, ""},
        {"the game build is missing", "No Build\n", built_in_missing_line() + path_prompt + not_found(),
         false, ""},
        {"the end of input", "", built_in_missing_line() + path_prompt, false,
         report + "standard input has ended\n"},
        {"an answer that is not UTF-8", install_.string() + "\n\xFF\n",
         built_in_missing_line() + path_prompt + menu, false, report + "input is not valid UTF-8\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = run(c.input);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(c.continues ? result.out.substr(0, c.out.size()) : result.out, c.out);
        if (!c.continues) {
            EXPECT_EQ(result.err, c.err);
        }
    }
}

#ifndef _WIN32
// A terminal line-buffers standard output: the prompt, which has no line end, still shows.
TEST_F(ProgramDialogue, OnATerminal)
{
    test::RunOptions options;
    options.terminal = true;
    auto result = run("No Build\n", options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, built_in_missing_line() + path_prompt + not_found());
    EXPECT_EQ(result.err, "");
}

// The shell is what closes the standard output here.
TEST_F(ProgramDialogue, ClosedStandardOutputIsAFatalStop)
{
    // The shell closes the program's standard output before it prints its first line.
    std::string command = "exec \"";
    command += test::programs::versus;
    command += "\" >&-";
    auto result = test::run_program("/bin/sh", {"-c", command}, "", work_.path());
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_NE(result.err.find("failed printing to stdout"), std::string::npos) << result.err;
}
#endif

}  // namespace
}  // namespace sc2v
