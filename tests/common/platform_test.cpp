#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/file.hpp"
#include "common/text.hpp"
#include "support/program.hpp"

namespace sc2v {
namespace {

namespace fs = std::filesystem;

std::string read_whole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SaveFile, WritesAndReplacesTheWholeFileLeavingNothingBeside)
{
    test::TempDir folder;
    auto path = folder.path() / path_from_utf8("Carte \xC3\xA9t\xC3\xA9.SC2Map");
    ASSERT_TRUE(save_file(path, std::string("first\r\n\0bytes", 14)));
    EXPECT_EQ(read_whole(path), std::string("first\r\n\0bytes", 14));

    ASSERT_TRUE(save_file(path, "second"));
    EXPECT_EQ(read_whole(path), "second");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(SaveFile, FailsWithThePlatformsErrorWhenTheFolderIsMissing)
{
    test::TempDir folder;
    auto saved = save_file(folder.path() / "missing" / "map.SC2Map", "content");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code(), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(fs::is_empty(folder.path()));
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
    EXPECT_EQ(to_wide("a\xFF" "b"), L"a\uFFFDb");
    EXPECT_EQ(from_wide(std::wstring{L'a', wchar_t(0xD800), L'b'}), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(to_wide(""), L"");
}

#else

TEST(PathText, KeepsThePathsBytes)
{
    EXPECT_EQ(path_text(fs::path("/games/sc2") / "Maps"), "/games/sc2/Maps");
    EXPECT_EQ(path_text(path_from_utf8("/jeux/\xC3\xA9t\xC3\xA9")), "/jeux/\xC3\xA9t\xC3\xA9");
}

#endif

}  // namespace
}  // namespace sc2v
