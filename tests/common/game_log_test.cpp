// The record of the last game, in-process: its time stamps, the console's text as lines, and
// the file itself.
#include "platform/game_log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/program.hpp"

namespace sc2v {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;
using Line = ConsoleLines::Line;

TEST(GameLog, StampsUtcToTheMillisecond)
{
    struct Case {
        system_clock::time_point time;
        const char* stamp;
    };
    const Case cases[] = {
        {system_clock::time_point(), "1970-01-01T00:00:00.000Z"},
        {sys_days(2026y / December / 16) + 8h + 29min + 22s + 123ms + 999us, "2026-12-16T08:29:22.123Z"},
        {sys_days(2024y / February / 29) + 23h + 59min + 59s + 999ms, "2024-02-29T23:59:59.999Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utc_timestamp(c.time), c.stamp);
}

TEST(GameLog, TakesConsoleTextAsTheLinesATerminalShows)
{
    const auto t0 = system_clock::time_point() + 1000s;
    const auto out = ConsoleStream::out;
    const auto err = ConsoleStream::err;
    struct Write {
        ConsoleStream stream;
        std::string text;
    };
    struct Case {
        const char* what;
        std::vector<Write> writes;  // one a millisecond from t0
        std::vector<Line> lines;
        std::vector<Line> unfinished_out;
    };
    const Case cases[] = {
        {"lines in pieces, stamped when their first text came, and an empty line",
         {{out, "Game "}, {out, "joined\n\nnext"}, {out, " line\n"}},
         {{t0, out, "Game joined"}, {t0 + 1ms, out, ""}, {t0 + 1ms, out, "next line"}},
         {}},
        {"a prompt is left unfinished",
         {{out, "\nSelect your race:\n"}, {out, "Enter your choice (1-4): "}},
         {{t0, out, ""}, {t0, out, "Select your race:"}},
         {{t0 + 1ms, out, "Enter your choice (1-4): "}}},
        {"the streams are assembled apart",
         {{out, "Conn"}, {err, "ERROR: reset\n"}, {out, "ected\n"}},
         {{t0 + 1ms, err, "ERROR: reset"}, {t0, out, "Connected"}},
         {}},
        {"a meter redrawn, erased, then a line: its last drawing is kept",
         {{out, "Downloading map from https://x/m...\n"},
          {out, "\rDownloaded 1.0 MiB of 4.0 MiB (25%)"},
          {out, "\rDownloaded 2.0 MiB of 4.0 MiB (50%), 1.0 MiB/s"},
          {out, "\rDownloaded 3.0 MiB"},
          {out, "\r                                                \r"},
          {out, "Map downloaded to m\n"}},
         {{t0, out, "Downloading map from https://x/m..."},
          {t0 + 3ms, out, "Downloaded 3.0 MiB"},
          {t0 + 5ms, out, "Map downloaded to m"}},
         {}},
        {"a meter drawn over by a line without an erase",
         {{out, "\rDownloaded 1 B"}, {out, "\rMap downloaded\n"}},
         {{t0, out, "Downloaded 1 B"}, {t0 + 1ms, out, "Map downloaded"}},
         {}},
        {"a meter left standing",
         {{out, "\rDownloaded 1 B"}, {out, "\rDownloaded 2 B"}},
         {},
         {{t0, out, "Downloaded 1 B"}, {t0 + 1ms, out, "Downloaded 2 B"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleLines assembler;
        std::vector<Line> lines;
        auto now = t0;
        for (const auto& write : c.writes) {
            auto taken = assembler.take(write.stream, write.text, now);
            lines.insert(lines.end(), taken.begin(), taken.end());
            now += 1ms;
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(assembler.take_unfinished(out), c.unfinished_out);
        EXPECT_EQ(assembler.take_unfinished(out), std::vector<Line>{}) << "taken once";
        EXPECT_EQ(assembler.take_unfinished(err), std::vector<Line>{});
    }
}

system_clock::time_point fixed_clock()
{
    return sys_days(2026y / December / 16) + 8h + 29min + 22s + 123ms;
}

TEST(GameLog, WritesEachLineAsItComesAndEndsWithTheSummary)
{
    test::TempDir state;
    auto folder = state.path() / "made" / "sc2-versus";
    auto path = folder / "last-game.log";
    auto previous = folder / "last-game.previous.log";
    const std::string stamp = "2026-12-16T08:29:22.123Z ";
    const std::vector<std::string> heading{"sc2-versus 1.2.3", "System: Test 1"};
    std::string expected = stamp + "log sc2-versus 1.2.3\r\n" + stamp + "log System: Test 1\r\n";
    {
        GameLog made(folder, "\r\n", heading, fixed_clock);
        EXPECT_TRUE(made.is_open());
        EXPECT_EQ(test::read_file(path), expected) << "the folder made, the heading written";
        EXPECT_FALSE(fs::exists(previous)) << "no record before";
    }
    const std::string before =
        "the record of the game before, longer than the new one is at its start ......";
    test::write_file(path, before);

    GameLog log(folder, "\r\n", heading, fixed_clock);
    EXPECT_EQ(test::read_file(path), expected) << "the record before replaced";
    EXPECT_EQ(test::read_file(previous), before) << "and kept";
    log.output(ConsoleStream::out,
               "Configured SC2 path does not exist: C:\\Program Files (x86)\\StarCraft II\n");
    expected += stamp + "out Configured SC2 path does not exist: C:\\Program Files (x86)\\StarCraft II\r\n";
    EXPECT_EQ(test::read_file(path), expected) << "each line written as it comes";

    log.output(ConsoleStream::out, "Enter your StarCraft II installation path: ");
    log.answer("D:\\Games\\StarCraft II\r\n");
    log.output(ConsoleStream::out, "Enter your StarCraft II installation path: ");
    log.answer("\n");
    log.output(ConsoleStream::out, "Enter your StarCraft II installation path: ");
    log.answer("");  // the end of input: no answer
    log.output(ConsoleStream::err, "ERROR: x\n");
    log.note("TCP tunnel ended with an error: first\nsecond");
    log.output(ConsoleStream::out, "Path does not exist: \xff\n");
    log.output(ConsoleStream::out, "unfinished");
    log.finish(std::vector<std::string>{"Game: not started", "Exit status: 1"});
    log.output(ConsoleStream::out, "after the end\n");
    log.answer("late\n");
    log.note("late");
    EXPECT_FALSE(log.is_open());
    EXPECT_FALSE(log.failed()) << "finished whole";
    for (const char* line :
         {"out Enter your StarCraft II installation path: ", "in  D:\\Games\\StarCraft II",
          "out Enter your StarCraft II installation path: ", "in  ",
          "out Enter your StarCraft II installation path: ", "err ERROR: x",
          "log TCP tunnel ended with an error: first", "log second", "out Path does not exist: \xEF\xBF\xBD",
          "out unfinished", "sum Game: not started", "sum Exit status: 1"})
        expected += stamp + line + "\r\n";
    EXPECT_EQ(test::read_file(path), expected);
    EXPECT_EQ(test::read_file(previous), before) << "one record kept: the one before this";

    GameLog next(folder, "\r\n", heading, fixed_clock);
    EXPECT_EQ(test::read_file(previous), expected) << "the next start keeps this record, replacing the older";
}

TEST(GameLog, ARecordThatCannotBeStartedRecordsNothing)
{
    test::TempDir state;
    test::write_file(state.path() / "sc2-versus", "a file where the folder belongs");
    GameLog log(state.path() / "sc2-versus", "\n", std::vector<std::string>{"heading"}, fixed_clock);
    EXPECT_FALSE(log.is_open());
    EXPECT_TRUE(log.failed());
    log.output(ConsoleStream::out, "a line\n");
    log.answer("an answer\n");
    log.note("a note");
    log.finish(std::vector<std::string>{"Exit status: 1"});
    EXPECT_EQ(test::read_file(state.path() / "sc2-versus"), "a file where the folder belongs");
}

// A record before that cannot be set aside is not written over: the new record is dropped.
TEST(GameLog, ARecordBeforeThatCannotBeKeptIsLeftAlone)
{
    test::TempDir state;
    auto folder = state.path() / "sc2-versus";
    test::write_file(folder / "last-game.log", "the failed run");
    test::write_file(folder / "last-game.previous.log" / "inside", "a folder where the file belongs");
    GameLog log(folder, "\n", std::vector<std::string>{"heading"}, fixed_clock);
    EXPECT_FALSE(log.is_open());
    log.note("a note");
    EXPECT_EQ(test::read_file(folder / "last-game.log"), "the failed run");
}

// A link in the record's place is not followed: what it points to is neither emptied nor
// written, the link stays, and the program goes on without a record.
TEST(GameLog, ALinkInTheRecordsPlaceIsNotFollowed)
{
    test::TempDir state;
    auto folder = state.path() / "sc2-versus";
    auto target = state.path() / "elsewhere.txt";
    test::write_file(target, "someone else's file");
    fs::create_directories(folder);
    std::error_code refused;
    fs::create_symlink(target, folder / "last-game.log", refused);
    if (refused)
        GTEST_SKIP() << "no symbolic link here: " << refused.message();
    GameLog log(folder, "\n", std::vector<std::string>{"heading"}, fixed_clock);
    EXPECT_FALSE(log.is_open());
    EXPECT_TRUE(log.failed());
    log.note("a note");
    log.finish(std::vector<std::string>{"Exit status: 1"});
    EXPECT_EQ(test::read_file(target), "someone else's file");
    EXPECT_TRUE(fs::is_symlink(folder / "last-game.log"));
}

}  // namespace
}  // namespace sc2v
