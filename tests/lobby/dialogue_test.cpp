// The lobby's dialogue, through the real program's standard input and output.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/program.hpp"
#include "support/programs.hpp"

namespace sc2v {
namespace {

namespace fs = std::filesystem;
using test::run_program;

// The built-in installation folder, which the program looks for relative to its working folder here.
const char* const built_in_folder = R"(C:\Program Files (x86)\StarCraft II)";

const std::string menu =
    "\nSelect your race:\n1 - Terran\n2 - Zerg\n3 - Protoss\n4 - Random\nEnter your choice (1-4): ";

// A working folder for the program and an installation folder with the game build and the map.
class Dialogue : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_ = work_.path() / "My Games" / "StarCraft II";
        test::write_file(install_ / "Versions" / "Base75689" / "SC2_x64.exe", "");
        test::write_file(install_ / "Maps" / "LeyLinesAIE_v3.SC2Map", "map");
    }

    test::ProgramRun run(const std::string& input)
    {
        return run_program(test::programs::versus, {}, input, work_.path());
    }

    std::string missing_line() const
    {
        // Appended piece by piece: GCC 12 takes a chain of concatenations for an overflow
        // (GCC bug 105329).
        std::string line = "Configured SC2 path does not exist: ";
        line += built_in_folder;
        line += "\n";
        return line;
    }

    test::TempDir work_;
    fs::path install_;
};

const std::string path_prompt = "Enter your StarCraft II installation path: ";

TEST_F(Dialogue, QuotedPathThenWrongRacesThenProtoss)
{
    auto result = run("   \"\"\n\t\n\"" + install_.string() + "\"\n03\n3.\nProtoss\n  3  \n");
    std::string expected = missing_line() + path_prompt + "Path cannot be empty.\n" + path_prompt +
                           "Path cannot be empty.\n" + path_prompt;
    std::string invalid = "Invalid choice. Please enter 1, 2, 3, or 4.\n";
    expected += menu + invalid + menu + invalid + menu + invalid + menu + "Player race: Protoss\n";
    EXPECT_EQ(result.out.substr(0, expected.size()), expected);
}

TEST_F(Dialogue, RelativePathIsUsedAsTyped)
{
    using namespace std::string_literals;
    // The file system's calls would stop at the NUL and find the installation folder before it.
    auto result = run("My Games/nowhere\nMy Games/StarCraft II\0/Maps\nMy Games/StarCraft II\n1\n"s);
#ifdef _WIN32
    // as Windows shows them
    const std::string shown[] = {"My Games\\nowhere", "My Games\\StarCraft II\0\\Maps"s};
#else
    const std::string shown[] = {"My Games/nowhere", "My Games/StarCraft II\0/Maps"s};
#endif
    std::string expected = missing_line() + path_prompt;
    for (const auto& path : shown)
        expected += "Path does not exist: " + path + "\n" + path_prompt;
    expected += menu + "Player race: Terran\n";
    EXPECT_EQ(result.out.substr(0, expected.size()), expected);
}

#ifndef _WIN32
// On Windows the built-in folder is absolute: the test would lay out the machine's own.
TEST_F(Dialogue, BuiltInFolderPresentShowsTheMenuFirst)
{
    fs::rename(install_, work_.path() / built_in_folder);
    auto result = run("4\n");
    EXPECT_EQ(result.out.substr(0, menu.size() + 20), menu + "Player race: Random\n");
}
#endif

TEST_F(Dialogue, EndOfInputEndsEachPromptWithAnError)
{
    auto at_path = run("");
    EXPECT_EQ(at_path.exit_status, 1);
    EXPECT_EQ(at_path.out, missing_line() + path_prompt);
    EXPECT_EQ(at_path.err, "Error: failed to read input\n\nCaused by:\n    standard input has ended\n");

    auto at_race = run(install_.string() + "\n2x\n");
    EXPECT_EQ(at_race.exit_status, 1);
    EXPECT_EQ(at_race.out,
              missing_line() + path_prompt + menu + "Invalid choice. Please enter 1, 2, 3, or 4.\n" + menu);
    EXPECT_EQ(at_race.err, "Error: failed to read input\n\nCaused by:\n    standard input has ended\n");
}

TEST_F(Dialogue, InvalidUtf8FailsTheRead)
{
    auto result = run(install_.string() + "\n\xFF\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Error: failed to read input\n\nCaused by:\n    input is not valid UTF-8\n");
}

TEST_F(Dialogue, MissingGameBuildEndsWithStatusOne)
{
    fs::remove(install_ / "Versions" / "Base75689" / "SC2_x64.exe");
    auto result = run(install_.string() + "\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out,
              missing_line() + path_prompt +
                  "StarCraft II version Base75689 not found. Watch any replay from Botvale to get it.\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(Dialogue, InstallationPathThatIsAFileIsAcceptedThenHasNoGameBuild)
{
    test::write_file(work_.path() / "a file", "");
    auto result = run("a file\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out,
              missing_line() + path_prompt +
                  "StarCraft II version Base75689 not found. Watch any replay from Botvale to get it.\n");
}

#ifndef _WIN32
// The shell is what closes the standard output here.
TEST_F(Dialogue, ClosedStandardOutputIsAFatalStop)
{
    // The shell closes the program's standard output before it prints its first line.
    std::string command = "exec \"";
    command += test::programs::versus;
    command += "\" >&-";
    auto result = run_program("/bin/sh", {"-c", command}, "", work_.path());
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_NE(result.err.find("failed printing to stdout"), std::string::npos) << result.err;
}
#endif

}  // namespace
}  // namespace sc2v
