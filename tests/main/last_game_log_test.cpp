// The record of the last game, from the program run through its whole lobby: what the console
// showed, the answers and how the run ended; and a record that cannot be written, which
// changes nothing else. The summary's lines about a game, from its figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "config/build_config.hpp"
#include "harness/programs.hpp"
#include "main/game_summary.hpp"
#include "platform/text.hpp"
#include "support/last_game_log.hpp"
#include "support/program.hpp"

namespace sc2v {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program in a working folder where the built-in installation folder is missing, beside
// an installation whose game cannot start (its program is an empty file).
class LastGameLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_ = work_.path() / "StarCraft II";
        test::write_file(install_ / "Versions" / "Base75689" / "SC2_x64.exe", "");
        test::write_file(install_ / "Maps" / "LeyLinesAIE_v3.SC2Map", "map");
        test::write_file(work_.path() / "no game" / "Maps" / "LeyLinesAIE_v3.SC2Map", "map");
        // An installation with other game builds only.
        fs::create_directories(work_.path() / "no game" / "Versions" / "Base70000");
        fs::create_directories(work_.path() / "no game" / "Versions" / "Base69232");
    }

    test::ProgramRun run(const std::string& input, const fs::path& state_home)
    {
        test::StateHome home(state_home);
        return test::run_program(test::programs::versus, {}, input, work_.path());
    }

    struct Case {
        const char* what;
        std::string input;
        std::vector<std::string> answers;
    };

    // The lobby's ends, and a game that fails as it starts.
    std::vector<Case> cases() const
    {
        return {
            {"the input ends at the first question", "", {}},
            {"the game build is missing", "no game\n", {"no game"}},
            {"a wrong race, then a game that cannot start",
             install_.string() + "\nx\n3\n",
             {install_.string(), "x", "3"}},
        };
    }

    test::TempDir work_;
    fs::path install_;
};

// `text` as a regular expression that matches it alone.
std::string regex_quoted(const std::string& text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// The console's text as the record tells it: an output that stopped in the middle of a line
// (the question that the end of input left unanswered) ends its line there.
std::string ended_lines(std::string text)
{
    if (!text.empty() && !text.ends_with('\n'))
        text += "\n";
    return text;
}

TEST_F(LastGameLog, RecordsTheConsoleTheAnswersAndHowTheRunEnded)
{
    // One state folder for every run: each run's record replaces the one before.
    auto state = work_.path() / "state";
    const std::vector<std::vector<std::string>> summaries{
        {"Game: not started", "Ended: failed to read input: standard input has ended", "Exit status: 1"},
        {"Game: not started", "Ended: StarCraft II version Base75689 not found", "Exit status: 1"},
        {"Stepped for: 0.000 s", "Steps: 0", "Step rate: none", "Worst lateness: none",
         "Longest wait for a step's answer: none", "TCP tunnel: not started", "UDP bridge: not started"},
    };
    auto all = cases();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& c = all[i];
        SCOPED_TRACE(c.what);
        auto result = run(c.input, state);
        ASSERT_EQ(result.exit_status, 1);
        auto log = test::read_last_game_log(state);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front().tag, "log");
        EXPECT_TRUE(log.front().text.starts_with("sc2-versus ")) << log.front().text;
        EXPECT_EQ(test::console_text(log, "out"), ended_lines(result.out));
        EXPECT_EQ(test::console_text(log, "err"), result.err);
        EXPECT_EQ(test::texts_tagged(log, "in"), c.answers);

        auto expected = summaries[i];
        if (i == 1) {
            // Where the build was looked for, and the builds that are there instead.
            auto versions = path_text(fs::path("no game") / "Versions");  // as typed
            auto notes = test::texts_tagged(log, "log");
            EXPECT_NE(std::ranges::find(notes, "Game build Base75689 not found in " + versions +
                                                   ", which holds Base69232, Base70000"),
                      notes.end())
                << ::testing::PrintToString(notes);
        }
        if (i == 2) {
            // The game's error: its message printed alone, then in the report; the record adds
            // its cause, the platform's, and the platform's number.
            auto message = result.err.substr(7, result.err.find('\n') - 7);
            EXPECT_NE(result.out.find("Starting StarCraft II...\n" + message + "\nDisconnecting...\n"),
                      std::string::npos)
                << result.out;
            auto ended = test::texts_tagged(log, "sum");
            ASSERT_GE(ended.size(), 2u);
            EXPECT_TRUE(std::regex_match(
                ended[ended.size() - 2],
                std::regex("Ended: " + regex_quoted(message) + R"(: .+ \[(errno|Windows error) \d+\])")))
                << ended[ended.size() - 2];
            expected.push_back(ended[ended.size() - 2]);
            expected.push_back("Exit status: 1");
        }
        auto summary_start = log.end() - static_cast<std::ptrdiff_t>(std::min(expected.size(), log.size()));
        EXPECT_EQ(std::vector<test::LogLine>(summary_start, log.end()), [&] {
            std::vector<test::LogLine> lines;
            for (const auto& text : expected)
                lines.push_back({"sum", text});
            return lines;
        }()) << "the summary, and nothing after it";
        EXPECT_EQ(test::texts_tagged(log, "sum").size(), expected.size());
    }
}

#ifndef _WIN32
// The shell closes the program's standard output before it prints its first line.
TEST_F(LastGameLog, AFatalStopEndsTheRecordWithItsMessage)
{
    auto state = work_.path() / "state";
    test::StateHome home(state);
    std::string command = "exec \"";
    command += test::programs::versus;
    command += "\" >&-";
    auto result = test::run_program("/bin/sh", {"-c", command}, "", work_.path());
    ASSERT_EQ(result.exit_status, 101);
    auto summary = test::texts_tagged(test::read_last_game_log(state), "sum");
    ASSERT_EQ(summary.size(), 2u);
    // The platform's text, then its number, as every record line has it.
    EXPECT_TRUE(
        std::regex_match(summary[0], std::regex(R"(Ended: failed printing to stdout: .+ \[errno 9\])")))
        << summary[0];
    EXPECT_EQ(summary[1], "Exit status: 101");
}
#endif

TEST_F(LastGameLog, ARecordThatCannotBeWrittenChangesNothingElse)
{
    struct Way {
        const char* what;
        void (*prepare)(const fs::path& state);
    };
    std::vector<Way> ways{
        {"the folder cannot be made",
         [](const fs::path& state) {
             test::write_file(state / "sc2-versus", "a file where the folder belongs");
         }},
        {"the file cannot be opened",
         [](const fs::path& state) {
             fs::create_directories(state / "sc2-versus" / "last-game.log" / "inside");
         }},
        {"the record before cannot be kept",
         [](const fs::path& state) {
             test::write_file(state / "sc2-versus" / "last-game.log", "the run before");
             fs::create_directories(state / "sc2-versus" / "last-game.previous.log" / "inside");
         }},
    };
    if (fs::exists("/dev/full"))
        ways.push_back({"the disk is full", [](const fs::path& state) {
                            fs::create_directories(state / "sc2-versus");
                            fs::create_symlink("/dev/full", state / "sc2-versus" / "last-game.log");
                        }});

    int runs = 0;
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.what);
        auto expected = run(c.input, work_.path() / ("state-" + std::to_string(runs++)));
        for (const auto& way : ways) {
            SCOPED_TRACE(way.what);
            auto state = work_.path() / ("state-" + std::to_string(runs++));
            way.prepare(state);
            auto result = run(c.input, state);
            EXPECT_EQ(result.exit_status, expected.exit_status);
            EXPECT_EQ(result.out, expected.out);
            EXPECT_EQ(result.err, expected.err);
        }
    }
}

TEST(GameSummary, TellsTheStepsAndTheTrafficOfAGame)
{
    using Clock = StepPacer::Clock;
    const auto t0 = Clock::time_point() + 1000s;
    StepPacer stepped;
    stepped.send_step(t0 - 20ms);
    stepped.complete_step(t0);
    for (int i = 1; i < 225; ++i) {
        stepped.send_step(t0 + i * 44643us + (i == 100 ? 3250us : 0us));
        stepped.complete_step(t0 + i * 44643us + 1ms);
    }
    StepPacer one_step;
    one_step.complete_step(t0);
    // A step answered after 1.5 s, then one never answered, given up 3 s after it was sent.
    StepPacer stalled;
    for (auto [sent, answered] : {std::pair{t0, t0 + 20ms}, std::pair{t0 + 65ms, t0 + 1565ms}}) {
        stalled.send_step(sent);
        stalled.answer_step(answered);
        stalled.complete_step(answered);
    }
    stalled.send_step(t0 + 2s);
    stalled.abandon_step(t0 + 5s);
    const TrafficCounts traffic{5120, 4096, 52, 1024, 50, 1000};

    struct Case {
        const char* what;
        bool started;
        const StepPacer* pacing;
        std::optional<TrafficCounts> traffic;
        std::vector<std::string> lines;
    };
    const StepPacer none;
    const Case cases[] = {
        {"a run that ended in the lobby", false, &none, std::nullopt, {"Game: not started"}},
        {"a game that ended before the relay started",
         true,
         &none,
         std::nullopt,
         {"Stepped for: 0.000 s", "Steps: 0", "Step rate: none", "Worst lateness: none",
          "Longest wait for a step's answer: none", "TCP tunnel: not started", "UDP bridge: not started"}},
        {"one step: no rate, no schedule",
         true,
         &one_step,
         TrafficCounts{},
         {"Stepped for: 0.000 s", "Steps: 1", "Step rate: none", "Worst lateness: none",
          "Longest wait for a step's answer: none",
          "TCP tunnel: 0 bytes to the match server, 0 bytes from it",
          "UDP bridge: 0 datagrams (0 bytes) to the match server, 0 datagrams (0 bytes) from it"}},
        {"ten seconds of steps, one late",
         true,
         &stepped,
         traffic,
         {"Stepped for: 10.001 s", "Steps: 225", "Step rate: 22.40 a second", "Worst lateness: +3.264 ms",
          "Longest wait for a step's answer: none",
          "TCP tunnel: 5120 bytes to the match server, 4096 bytes from it",
          "UDP bridge: 52 datagrams (1024 bytes) to the match server, 50 datagrams (1000 bytes) from it"}},
        {"a game that stopped answering",
         true,
         &stalled,
         std::nullopt,
         {"Stepped for: 1.545 s", "Steps: 2", "Step rate: 0.65 a second", "Worst lateness: +1890.714 ms",
          "Longest wait for a step's answer: 1.500 s", "Step unanswered at the end: waited 3.000 s",
          "TCP tunnel: not started", "UDP bridge: not started"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(game_summary(c.started, *c.pacing, c.traffic), c.lines);
    }
}

// The record's heading, its start time in UTC and in local time: players tell the time of
// their trouble as their clock showed it.
TEST(RecordHeading, TellsTheProgramTheSystemTheServerAndTheStartInUtcAndLocalTime)
{
    using namespace std::chrono;
    const auto start = sys_days(2026y / December / 16) + 20h + 4min + 5s + 678ms;
    struct Case {
        const char* what;
        seconds offset;
        const char* started;
    };
    const Case cases[] = {
        {"UTC itself", 0s, "Started: 2026-12-16 20:04:05 UTC, 2026-12-16 20:04:05 +00:00 local time"},
        {"an hour ahead, into the next day", 4h,
         "Started: 2026-12-16 20:04:05 UTC, 2026-12-17 00:04:05 +04:00 local time"},
        {"behind by a part of an hour", -(3h + 30min),
         "Started: 2026-12-16 20:04:05 UTC, 2026-12-16 16:34:05 -03:30 local time"},
        {"ahead by a quarter hour's steps", 5h + 45min,
         "Started: 2026-12-16 20:04:05 UTC, 2026-12-17 01:49:05 +05:45 local time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(record_heading({"1.2.3", "Linux 6.1.0 #1 SMP x86_64", "203.0.113.7",
                                  "https://maps.example.org/maps", start, c.offset}),
                  (std::vector<std::string>{
                      "sc2-versus 1.2.3", "System: Linux 6.1.0 #1 SMP x86_64",
                      "Match server: 203.0.113.7, maps from https://maps.example.org/maps", c.started}));
    }
}

// The record's heading, from the program itself; the record of the run before kept beside it;
// and the game's start as the launcher noted it.
TEST_F(LastGameLog, HeadsTheRecordKeepsTheOneBeforeAndNotesTheGamesStart)
{
    auto state = work_.path() / "state";
    auto folder = state / "sc2-versus";
    std::string before;
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.what);
        run(c.input, state);
        auto log = test::read_last_game_log(state);
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(log[0], (test::LogLine{"log", std::string("sc2-versus ") + build_config::version}));
        EXPECT_EQ(log[1].tag, "log");
        EXPECT_TRUE(std::regex_match(log[1].text, std::regex("System: (Windows|Linux) .+"))) << log[1].text;
        EXPECT_EQ(log[2], (test::LogLine{"log", std::string("Match server: ") + build_config::server_host +
                                                    ", maps from " + build_config::map_base_url}));
        EXPECT_TRUE(std::regex_match(
            log[3].text, std::regex(R"(Started: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC, )"
                                    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d\d:\d\d local time)")))
            << log[3].text;
        if (before.empty())
            EXPECT_FALSE(fs::exists(folder / "last-game.previous.log"));
        else
            EXPECT_EQ(test::read_file(folder / "last-game.previous.log"), before);
        before = test::read_file(folder / "last-game.log");
    }

    // The last run's game could not start: its command line and folder, and why.
    auto notes = test::texts_tagged(test::read_last_game_log(state), "log");
    // What the system is asked for the game (on Windows) has tests of its own.
    std::erase_if(notes, [](const std::string& note) {
        return note.starts_with("Timer resolution: ") || note.starts_with("Console: ");
    });
    auto exe = install_ / "Versions" / "Base75689" / "SC2_x64.exe";
    const std::vector<std::string> expected{
        "Game command line: \"" + path_text(exe) +
            "\" -dataVersion B89B5D6FA7CBF6452E721311BFBC6CB2 -displaymode 1 -listen 127.0.0.1 -port 10001",
        "Game working folder: " + path_text(install_ / "Support64"),
    };
    ASSERT_EQ(notes.size(), 10u)
        << "the heading, the folder remembered, the map found, the game's start, its end, and nothing more";
    EXPECT_EQ(notes[4], "Installation folder remembered in " +
                            path_text(state / "sc2-versus" / "installation-folder.txt") + ": " +
                            path_text(install_));
    EXPECT_TRUE(notes[5].starts_with(
        "Map found at " + path_text(install_ / "Maps" / "LeyLinesAIE_v3.SC2Map") + ": 3 bytes, modified "))
        << notes[5];
    EXPECT_EQ(std::vector<std::string>(notes.begin() + 6, notes.begin() + 8), expected);
    EXPECT_TRUE(
        std::regex_match(notes[8], std::regex(R"(Game not started: .+ \[(errno|Windows error) \d+\])")))
        << notes[8];
    EXPECT_EQ(notes[9], "No result or replay asked for: the game was not joined");
}

}  // namespace
}  // namespace sc2v
