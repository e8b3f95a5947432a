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
#include "platform/state_folder.hpp"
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
    // does not exist), answering with `input`. Its hints are files of the test's own; the
    // folder remembered by an earlier lobby is forgotten first unless `keep_remembered`.
    Lobby lobby(const std::string& input, const std::optional<fs::path>& configured = std::nullopt,
                bool keep_remembered = false)
    {
        if (!keep_remembered)
            fs::remove(hints_.remembered.value());
        auto settings = default_settings();
        settings.sc2_path = configured.value_or(missing_);
        test::ScriptedConsole console(input);
        boost::asio::thread_pool blocking(1);
        auto outcome = run(prepare_lobby(console, settings, blocking.get_executor(), hints_));
        blocking.join();
        notes_ = console.notes();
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
    InstallationHints hints_{work_.path() / "state" / "installation-folder.txt",
                             work_.path() / "Documents" / "StarCraft II" / "ExecuteInfo.txt"};
    std::vector<std::string> notes_;  // the last lobby's notes for the record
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
    EXPECT_EQ((*run.outcome)->game_file, std::nullopt);
}

// The build's folder without its executable (an antivirus program's quarantine) is a missing
// file, not a missing build; the record tells what the folder holds.
TEST_F(Dialogue, GameFileTakenFromTheBuildsFolderIsAMissingFile)
{
    auto exe = install_ / "Versions" / "Base75689" / "SC2_x64.exe";
    fs::remove(exe);
    test::write_file(install_ / "Versions" / "Base75689" / "SC2.exe.dll", "");
    auto settings = default_settings();
    settings.sc2_path = install_;
    test::ScriptedConsole console("");
    auto missing = check_game_version(console, settings);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->game_file, exe);
    EXPECT_EQ(missing_build_message(*missing), "StarCraft II's game file is missing: " + path_text(exe) +
                                                   " (an antivirus program may have quarantined it)\n");
    EXPECT_EQ(missing_build_ending(*missing), "StarCraft II's game file is missing: " + path_text(exe));
    EXPECT_EQ(console.notes(), std::vector<std::string>{"Game file not found: " + path_text(exe) +
                                                        "; its folder holds SC2.exe.dll"});
    EXPECT_EQ(console.out(), "");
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

// The folder the player typed is found again by the next run, made absolute, without a
// question; one that has gone since is passed over, and the player is asked as before.
TEST_F(Dialogue, TypedFolderIsFoundAgainWhileItIsAnInstallation)
{
    auto before = fs::current_path();
    fs::current_path(work_.path());
    auto typed = lobby("My Games/StarCraft II\n1\n");
    fs::current_path(before);
    ASSERT_TRUE(typed.outcome) << chain(typed.outcome.error());
    EXPECT_EQ(typed.settings.sc2_path, fs::path("My Games/StarCraft II")) << "used as typed";
    EXPECT_EQ(test::read_file(*hints_.remembered), path_text(install_) + (test::on_windows ? "\r\n" : "\n"));

    auto found = lobby("2\n", std::nullopt, true);
    ASSERT_TRUE(found.outcome) << chain(found.outcome.error());
    EXPECT_EQ(found.out,
              "StarCraft II found at " + path_text(install_) + "\n" + menu + "Player race: Zerg\n");
    EXPECT_EQ(found.settings.sc2_path, install_);

    // Not an installation any more: asked for, and the new answer remembered in its place.
    fs::rename(install_ / "Versions", install_ / "Versions.old");
    auto gone = lobby(no_build_.string() + "\n", std::nullopt, true);
    EXPECT_EQ(gone.out, missing_line() + path_prompt);
    EXPECT_NE(std::ranges::find(notes_, "Remembered installation folder passed over, not an installation: " +
                                            path_text(install_)),
              notes_.end())
        << ::testing::PrintToString(notes_);
    EXPECT_EQ(test::read_file(*hints_.remembered), path_text(no_build_) + (test::on_windows ? "\r\n" : "\n"));
}

// The folder three levels above the executable that the game's ExecuteInfo.txt names is found,
// after the remembered one, which comes first while it is an installation.
TEST_F(Dialogue, FolderOfTheGamesExecuteInfoIsFound)
{
    test::write_file(*hints_.execute_info,
                     "executable = " + path_text(install_ / "Versions" / "Base75689" / "SC2_x64.exe") +
                         "\r\n" + std::string(1, '\0'));
    auto found = lobby("3\n");
    EXPECT_EQ(found.out,
              "StarCraft II found at " + path_text(install_) + "\n" + menu + "Player race: Protoss\n");
    EXPECT_FALSE(fs::exists(*hints_.remembered)) << "only a typed folder is remembered";

    test::write_file(*hints_.remembered, path_text(no_build_) + "\n");
    auto remembered = lobby("3\n", std::nullopt, true);
    EXPECT_EQ(remembered.settings.sc2_path, no_build_);
}

TEST(ExecuteInfo, NamesTheInstallationThreeLevelsAboveTheExecutable)
{
    struct Case {
        std::string text;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {"executable = C:\\Program Files (x86)\\StarCraft II\\Versions\\Base75689\\SC2_x64.exe",
         "C:\\Program Files (x86)\\StarCraft II"},
        {"executable = D:\\Jeux\\\xC3\x89t\xC3\xA9\\Versions\\Base94137\\SC2_x64.exe\r\n" +
             std::string(1, '\0'),
         "D:\\Jeux\\\xC3\x89t\xC3\xA9"},
        {"something = else\n  executable=/games/sc2/Versions/Base75689/SC2_x64.exe  \nlast = line",
         "/games/sc2"},
        {"executable = Versions\\Base75689\\SC2_x64.exe", std::nullopt},  // not that deep
        {"executable = \\Versions\\Base75689\\SC2_x64.exe", std::nullopt},
        {"executable = C:\\Star\xFF II\\Versions\\B\\SC2_x64.exe", std::nullopt},  // not UTF-8
        {"executable =", std::nullopt},
        {"exe = C:\\StarCraft II\\Versions\\B\\SC2_x64.exe", std::nullopt},
        {std::string(1, '\0') + "executable = C:\\StarCraft II\\Versions\\B\\SC2_x64.exe", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(installation_from_execute_info(c.text), c.folder);
    }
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
        {"the game file is missing", "Quarantined\n",
         built_in_missing_line() + path_prompt + "StarCraft II's game file is missing: " +
             path_text(fs::path("Quarantined") / "Versions" / "Base75689" / "SC2_x64.exe") +
             " (an antivirus program may have quarantined it)\n",
         false, ""},
        {"the end of input", "", built_in_missing_line() + path_prompt, false,
         report + "standard input has ended\n"},
        {"an answer that is not UTF-8", install_.string() + "\n\xFF\n",
         built_in_missing_line() + path_prompt + menu, false, report + "input is not valid UTF-8\n"},
    };
    fs::create_directories(work_.path() / "Quarantined" / "Versions" / "Base75689");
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

// The folder typed in one run is found by the next, which shares its state folder; once it is
// no installation, the player is asked again.
TEST_F(ProgramDialogue, TypedFolderIsFoundByTheNextRun)
{
    test::RunOptions keep;
    keep.keep_remembered_installation = true;
    auto typed = run(no_build_.string() + "\n");
    EXPECT_EQ(typed.out, built_in_missing_line() + path_prompt + not_found());
    auto found = run("", keep);
    EXPECT_EQ(found.out, "StarCraft II found at " + path_text(no_build_) + "\n" + not_found());
    EXPECT_EQ(found.exit_status, 1);
    fs::remove(no_build_ / "Versions");
    auto asked = run("", keep);
    EXPECT_EQ(asked.out, built_in_missing_line() + path_prompt);
}

#ifdef _WIN32
// The game's own ExecuteInfo.txt, in the player's Documents folder, names the installation.
TEST_F(ProgramDialogue, FolderOfTheGamesExecuteInfoIsFound)
{
    auto file = game_execute_info_file();
    ASSERT_TRUE(file);
    // The game's file, if one is there, is put back as it was.
    struct PutBack {
        fs::path file;
        std::optional<std::string> content;
        ~PutBack()
        {
            if (content)
                test::write_file(file, *content);
            else
                fs::remove(file);
        }
    } put_back{*file, fs::exists(*file) ? std::optional(test::read_file(*file)) : std::nullopt};
    test::write_file(
        *file, "executable = " + path_text(no_build_ / "Versions" / "Base75689" / "SC2_x64.exe") + "\r\n" +
                   std::string(1, '\0'));
    auto found = run("");
    EXPECT_EQ(found.out, "StarCraft II found at " + path_text(no_build_) + "\n" + not_found());
}
#endif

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
