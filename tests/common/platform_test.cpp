#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "support/program.hpp"

#ifdef _WIN32
#include "platform/wide_text.hpp"
#endif

namespace sc2v {
namespace {

namespace fs = std::filesystem;

std::string read_whole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PartFile, WritesInPiecesAndReplacesTheWholeFileOnlyOnCommit)
{
    test::TempDir folder;
    auto path = folder.path() / path_from_utf8("Carte \xC3\xA9t\xC3\xA9.SC2Map");
    auto first = PartFile::create(path);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(first->write(std::string("first\r\n\0", 8)));
    ASSERT_TRUE(first->write("bytes"));
    EXPECT_FALSE(fs::exists(path));
    ASSERT_TRUE(first->commit());
    EXPECT_EQ(read_whole(path), std::string("first\r\n\0bytes", 13));

    auto second = PartFile::create(path);
    ASSERT_TRUE(second && second->write("second"));
    EXPECT_EQ(read_whole(path), std::string("first\r\n\0bytes", 13));
    ASSERT_TRUE(second->commit());
    EXPECT_EQ(read_whole(path), "second");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

// A new file is never written over: a taken name gets a number, a commit onto a file that
// came meanwhile fails and leaves it as it was, and a folder that cannot be made is an error.
TEST(SaveNewFile, NeverWritesOverAFile)
{
    test::TempDir folder;
    auto replays = folder.path() / "a" / "replays";
    auto first = save_new_file(replays, "game \xC3\xA9", ".SC2Replay", std::string("one\r\n\0", 6));
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, replays / path_from_utf8("game \xC3\xA9.SC2Replay"));
    EXPECT_EQ(read_whole(*first), std::string("one\r\n\0", 6));
    auto second = save_new_file(replays, "game \xC3\xA9", ".SC2Replay", "two");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, replays / path_from_utf8("game \xC3\xA9 (2).SC2Replay"));
    EXPECT_EQ(read_whole(*first), std::string("one\r\n\0", 6));
    EXPECT_EQ(read_whole(*second), "two");

    auto racing = PartFile::create(replays / "taken.SC2Replay");
    ASSERT_TRUE(racing && racing->write("late"));
    test::write_file(replays / "taken.SC2Replay", "there first");
    EXPECT_FALSE(racing->commit_new());
    EXPECT_EQ(read_whole(replays / "taken.SC2Replay"), "there first");
    EXPECT_EQ(std::distance(fs::directory_iterator(replays), fs::directory_iterator()), 3)
        << "no temporary file left";

    test::write_file(folder.path() / "file", "a file where the folder belongs");
    auto blocked = save_new_file(folder.path() / "file" / "replays", "game", ".SC2Replay", "three");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().code()) << blocked.error().message();
}

// A name that cannot be looked at ends the save with the system's error, and so do the names
// all taken up to the last number: nothing is written, and the save never goes on for ever.
TEST(SaveNewFile, EndsWhenNoNameCanBeHad)
{
    test::TempDir folder;
    auto replays = folder.path() / "replays";
    auto taken = replays / "taken";
    for (int number = 1; number <= most_numbered_names; ++number)
        test::write_file(
            taken /
                path_from_utf8("game" + (number > 1 ? " (" + std::to_string(number) + ")" : std::string()) +
                               ".SC2Replay"),
            "");
    auto all_taken = save_new_file(taken, "game", ".SC2Replay", "data");
    ASSERT_FALSE(all_taken);
    EXPECT_EQ(all_taken.error().message(),
              "the names \"game.SC2Replay\" to \"game (1000).SC2Replay\" are all taken");
    EXPECT_EQ(std::distance(fs::directory_iterator(taken), fs::directory_iterator()), most_numbered_names);

    // A name longer than a file system takes (255 characters at most, on every system).
    auto long_name = save_new_file(replays, std::string(300, 'x'), ".SC2Replay", "data");
    ASSERT_FALSE(long_name);
    EXPECT_TRUE(long_name.error().code()) << long_name.error().message();
#ifndef _WIN32
    EXPECT_EQ(long_name.error().code(), std::errc::filename_too_long);
    // A folder whose path leaves no room for the name within the system's longest path.
    auto deep = folder.path();
    while (deep.native().size() < PATH_MAX - 12)
        deep /= std::string(std::min<std::size_t>(200, PATH_MAX - 12 - deep.native().size()), 'd');
    fs::create_directories(deep);
    auto too_long = save_new_file(deep, "game", ".SC2Replay", "data");
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().code(), std::errc::filename_too_long) << too_long.error().message();
    EXPECT_TRUE(fs::is_empty(deep));
#endif
    auto left = std::distance(fs::directory_iterator(replays), fs::directory_iterator());
    EXPECT_EQ(left, 1) << "only the folder of taken names";
}

// What a save cut short left in the folder (its program ended during the write) goes with the
// next save there, whatever its name was; other files' temporary files stay.
TEST(SaveNewFile, RemovesWhatASaveCutShortLeft)
{
    test::TempDir folder;
    const std::string leftover = "2026-12-17 21-30-05 LeyLinesAIE_v3 Protoss.SC2Replay.0123456789abcdef.part";
    const std::string foreign = "LeyLinesAIE_v3.SC2Map.0123456789abcdef.part";
    test::write_file(folder.path() / path_from_utf8(leftover), "part of a replay");
    test::write_file(folder.path() / foreign, "part of a map");
    auto saved = save_new_file(folder.path(), "game", ".SC2Replay", "data");
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_FALSE(fs::exists(folder.path() / path_from_utf8(leftover)));
    EXPECT_TRUE(fs::exists(folder.path() / foreign));
}

TEST(PartFile, DroppedOrFailedLeavesNothingBehind)
{
    test::TempDir folder;
    {
        auto dropped = PartFile::create(folder.path() / "map.SC2Map");
        ASSERT_TRUE(dropped && dropped->write("part of a map"));
    }
    EXPECT_TRUE(fs::is_empty(folder.path()));

    // A folder where the file should go: the move fails, and takes the temporary file with it.
    fs::create_directories(folder.path() / "map.SC2Map" / "inner");
    auto blocked = PartFile::create(folder.path() / "map.SC2Map");
    ASSERT_TRUE(blocked && blocked->write("a map"));
    EXPECT_FALSE(blocked->commit());
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_directory(folder.path() / "map.SC2Map" / "inner"));
}

TEST(PartFile, FailsWithThePlatformsErrorWhenTheFolderIsMissing)
{
    test::TempDir folder;
    auto created = PartFile::create(folder.path() / "missing" / "map.SC2Map");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code(), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

// Only what a PartFile for the same path names as its own goes; look-alikes stay.
TEST(PartFile, LeftoversOfThePathAloneAreRemoved)
{
    test::TempDir folder;
    auto path = folder.path() / "map.SC2Map";
    const char* ours[] = {"map.SC2Map.0123456789abcdef.part", "map.SC2Map.ffffffffffffffff.part"};
    std::vector<std::string> foreign = {
        "map.SC2Map",
        "map.SC2Map.0123456789abcde.part",     // one digit short
        "map.SC2Map.0123456789abcdef0.part",   // one digit more
        "map.SC2Map.0123456789abcdeg.part",    // not a digit
        "map.SC2Map.0123456789abcdef.part.1",  // something after
        "map.SC2Map-0123456789abcdef.part",    // not a dot
        "other.SC2Map.0123456789abcdef.part",  // another map's
        "xmap.SC2Map.0123456789abcdef.part",
    };
#ifndef _WIN32
    // Names we do not make, where the file system tells them from ours (Windows' does not).
    foreign.insert(foreign.end(), {"map.SC2Map.0123456789ABCDEF.part", "map.SC2Map.0123456789abcdef.PART"});
#endif
    for (const char* name : ours)
        test::write_file(folder.path() / name, "part of a map");
    for (const auto& name : foreign)
        test::write_file(folder.path() / name, "someone else's");
    fs::create_directories(folder.path() / "map.SC2Map.aaaaaaaaaaaaaaaa.part" /
                           "inner");  // a folder is not ours

    PartFile::remove_leftovers(path);

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        left.push_back(entry.path().filename().string());
    auto expected = foreign;
    expected.push_back("map.SC2Map.aaaaaaaaaaaaaaaa.part");
    std::sort(left.begin(), left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);

    // The name a PartFile makes is one that is cleared away; a missing folder is no fault.
    std::string temporary;
    {
        auto made = PartFile::create(path);
        ASSERT_TRUE(made && made->write("a map"));
        for (const auto& entry : fs::directory_iterator(folder.path()))
            if (std::find(left.begin(), left.end(), entry.path().filename().string()) == left.end())
                temporary = entry.path().filename().string();
    }
    ASSERT_FALSE(temporary.empty());
    test::write_file(folder.path() / temporary, "left by a killed run");
    PartFile::remove_leftovers(path);
    EXPECT_FALSE(fs::exists(folder.path() / temporary));
    PartFile::remove_leftovers(folder.path() / "missing" / "map.SC2Map");
}

// Statuses in decimal, and those with the top bit of their 32 bits set as Windows' status codes
// are written, however they came.
TEST(ExitStatusText, WritesWindowsStatusCodesInHexadecimal)
{
    struct Case {
        std::int64_t status;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {3, "3"},
        {130, "130"},
        {0x7FFFFFFF, "2147483647"},
        {0xC0000005, "0xC0000005"},   // a crash, as the process's exit code gives it
        {-1073741510, "0xC000013A"},  // the program's own end at Ctrl+C, as a signed status
        {0x80000000, "0x80000000"},
        {-1, "0xFFFFFFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(exit_status_text(c.status), c.text);
    }
}

#ifdef _WIN32

TEST(PathText, ShowsPathsInWindowsFormAsUtf8)
{
    EXPECT_EQ(path_text(fs::path("C:/Games/StarCraft II") / "Maps"), R"(C:\Games\StarCraft II\Maps)");
    auto named = path_from_utf8("D:/Jeux/\xC3\x89t\xC3\xA9/\xE6\x98\x9F\xE9\x99\x85");
    EXPECT_EQ(named.native(), L"D:/Jeux/\u00C9t\u00E9/\u661F\u9645");
    EXPECT_EQ(path_text(named), "D:\\Jeux\\\xC3\x89t\xC3\xA9\\\xE6\x98\x9F\xE9\x99\x85");
}

TEST(WideText, ConvertsBothWaysAndReplacesWhatCannotBeConverted)
{
    EXPECT_EQ(to_wide("caf\xC3\xA9 \xF0\x9F\x8E\xAE"), L"caf\u00E9 \U0001F3AE");
    EXPECT_EQ(from_wide(L"caf\u00E9 \U0001F3AE"), "caf\xC3\xA9 \xF0\x9F\x8E\xAE");
    EXPECT_EQ(to_wide("a\xFF"
                      "b"),
              L"a\uFFFDb");
    EXPECT_EQ(from_wide(std::wstring{L'a', wchar_t(0xD800), L'b'}),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(to_wide(""), L"");
}

#else

TEST(PathText, KeepsThePathsBytes)
{
    EXPECT_EQ(path_text(fs::path("/games/sc2") / "Maps"), "/games/sc2/Maps");
    EXPECT_EQ(path_text(path_from_utf8("/jeux/\xC3\xA9t\xC3\xA9")), "/jeux/\xC3\xA9t\xC3\xA9");
}

#endif

// What a Windows console's reader makes of a line: Ctrl+Z alone, before its line end or at
// the end of input, ends the input; anywhere else it is text.
TEST(ConsoleInput, CtrlZAloneOnALineIsTheEndOfInput)
{
    struct Case {
        std::string_view line;
        bool end;
    };
    const Case cases[] = {
        {"\x1A\r\n", true},      {"\x1A\n", true},     {"\x1A", true},
        {"\x1A\x1A\r\n", false}, {"a\x1A\r\n", false}, {"\x1A a\r\n", false},
        {" \x1A\r\n", false},    {"\r\n", false},      {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.line)));
        EXPECT_EQ(is_end_of_input_mark(c.line), c.end);
    }
}

}  // namespace
}  // namespace sc2v
