// The file layer where the file system takes no flags on a rename, as NFS, FUSE and ecryptfs:
// this test program's own `renameat2` stands in for the C library's and refuses them.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <iterator>

#include "platform/file.hpp"
#include "support/program.hpp"

namespace {

std::atomic<bool> refuse_rename_flags{false};

}  // namespace

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to,
                         unsigned int flags) noexcept
{
    if (refuse_rename_flags && flags != 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_renameat2, from_folder, from, to_folder, to, flags));
}

namespace sc2v {
namespace {

namespace fs = std::filesystem;

class RenameFlagsRefused : public ::testing::Test {
protected:
    void SetUp() override { refuse_rename_flags = true; }
    void TearDown() override { refuse_rename_flags = false; }
};

// The new file is linked to its name, which never replaces a file either, and its temporary
// name goes.
TEST_F(RenameFlagsRefused, NewFilesAreStillSavedAndNeverWrittenOver)
{
    test::TempDir folder;
    auto first = save_new_file(folder.path(), "game", ".SC2Replay", "one");
    ASSERT_TRUE(first) << first.error().message();
    auto second = save_new_file(folder.path(), "game", ".SC2Replay", "two");
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(*second, folder.path() / "game (2).SC2Replay");
    EXPECT_EQ(test::read_file(*first), "one");
    EXPECT_EQ(test::read_file(*second), "two");

    auto racing = PartFile::create(folder.path() / "taken.SC2Replay");
    ASSERT_TRUE(racing && racing->write("late"));
    test::write_file(folder.path() / "taken.SC2Replay", "there first");
    auto committed = racing->commit_new();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().code(), std::errc::file_exists);
    EXPECT_EQ(test::read_file(folder.path() / "taken.SC2Replay"), "there first");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 3)
        << "no temporary file left";
}

}  // namespace
}  // namespace sc2v
