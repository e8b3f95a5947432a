// Whole games played by the real program against the game and match-server simulators, on the
// built-in ports: the transcript, the error report, the exit status and the game process.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "harness/programs.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "sim_common/hex.hpp"
#include "support/last_game_log.hpp"
#include "support/platform.hpp"
#include "support/program.hpp"
#include "whole_game.hpp"

namespace sc2v {
namespace {

namespace fs = std::filesystem;

// Checks that `patterns` match lines of `lines` in this order, other lines between them allowed.
void expect_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& patterns,
                     const std::string& transcript)
{
    std::size_t at = 0;
    for (const auto& pattern : patterns) {
        std::regex re(pattern);
        while (at < lines.size() && !std::regex_match(lines[at], re))
            ++at;
        ASSERT_LT(at, lines.size()) << "no line matching \"" << pattern << "\" in order in:\n" << transcript;
        ++at;
    }
}

// Lines that come only from the main task, in the order the main task prints them: the relay
// tasks' own lines interleave with them freely and are checked separately, and the game, which
// shares the console, says where it listens.
const std::vector<std::string> relay_lines{
    R"(TCP tunnel connected \(127\.0\.0\.1:10044\))", R"(Local game connected \(127\.0\.0\.1:10004\))",
    R"(UDP tunnel connected)", R"(Listening on: 0\.0\.0\.0:10005 UDP bridge)"};

std::vector<std::string> main_task_lines(const std::vector<std::string>& lines)
{
    std::vector<std::string> kept;
    for (const auto& line : lines) {
        bool relay = line == "UDP tunnel disconnected" || line.starts_with("listening on ") ||
                     std::ranges::any_of(
                         relay_lines, [&](const auto& p) { return std::regex_match(line, std::regex(p)); });
        if (!relay)
            kept.push_back(line);
    }
    return kept;
}

#ifdef _WIN32
// Ctrl+C as a console delivers it: to every process on the console. This test takes no notice
// of it, nor do the simulators (the game has a window of its own, the match server runs
// elsewhere): the program alone answers it.
struct Interruption {
    const char* name;
};
const std::vector<Interruption> interruptions{{"Ctrl+C"}};

void interrupt(long, const Interruption&)
{
    ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
}

// How a program ends when an interrupt ends it: Windows gives it a status of its own for that,
// Wine 0.
constexpr bool ended_by_interrupt_fails = false;

// The status that the record gives a program that an interrupt ends: Windows' own for it.
int interrupted_status(const Interruption&)
{
    return static_cast<int>(STATUS_CONTROL_C_EXIT);
}
#else
// The signals that ask a program to end, sent to the program alone.
struct Interruption {
    const char* name;
    int signal;
};
const std::vector<Interruption> interruptions{{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};

void interrupt(long pid, const Interruption& how)
{
    ::kill(static_cast<pid_t>(pid), how.signal);
}

// A program a signal ends reports no exit status of its own: the signal is its failure.
constexpr bool ended_by_interrupt_fails = true;

// The status that the record gives a program that a signal ends: as a shell reports it.
int interrupted_status(const Interruption& how)
{
    return 128 + how.signal;
}
#endif

// A whole game, played with the answers the lobby asks for.
class WholeGame : public test::WholeGameFixture {
protected:
    test::ProgramRun play(const std::string& race = "3", const test::WhileRunning& while_running = {})
    {
        auto run = test::run_program(test::programs::versus, {}, lobby_answers(race), work_.path(),
                                     std::chrono::seconds(90), while_running);
        // On Windows the replay goes to the player's Documents, out of the test's folder.
        std::smatch saved;
        if (std::regex_search(run.out, saved, std::regex("Replay saved to ([^\r\n]+)")))
            fs::remove(path_from_utf8(saved[1].str()));
        return run;
    }
};

const std::vector<std::string> game_start{
    R"(Configured SC2 path does not exist: C:\\Program Files \(x86\)\\StarCraft II)",
    R"(Enter your StarCraft II installation path: )",
    R"(Select your race:)",
    R"(1 - Terran)",
    R"(2 - Zerg)",
    R"(3 - Protoss)",
    R"(4 - Random)",
    R"(Enter your choice \(1-4\): Player race: Protoss)",
    R"(Starting StarCraft II\.\.\.)",
    R"(Connecting to StarCraft II\.\.\.)",
    R"(Connected)",
    R"(Creating game)",
    R"(Game created: ResponseCreateGame \{ error: None, error_details: None.*\})",
    R"(Networking created)",
    R"(Joining game\.\.\.)",
    R"(Game joined: ResponseJoinGame \{ player_id: Some\(\d+\), error: None, error_details: None.*\})",
};

std::vector<std::string> with(std::vector<std::string> lines, std::initializer_list<std::string> more)
{
    lines.insert(lines.end(), more);
    return lines;
}

// The patterns of `patterns` up to and including the first that `line` matches; throws when
// none does, so that a changed transcript fails the test rather than cutting it short.
std::vector<std::string> through(const std::vector<std::string>& patterns, const std::string& line)
{
    auto found =
        std::ranges::find_if(patterns, [&](const auto& p) { return std::regex_match(line, std::regex(p)); });
    if (found == patterns.end())
        throw std::logic_error("no pattern matches \"" + line + "\"");
    return {patterns.begin(), std::next(found)};
}

// The transcript, the report and the status of a game that an interrupt ended.
void expect_interrupted_end(const test::ProgramRun& run)
{
    expect_in_order(test::split_lines(run.out), with(game_start, {"interrupted", "Disconnecting\\.\\.\\."}),
                    run.out);
    EXPECT_EQ(run.err, "Error: interrupted\n");
    EXPECT_EQ(run.exit_status, 1);
}

// The transcript, the report and the status of a game that the match server ended by ending
// the TCP tunnel.
void expect_tcp_tunnel_end(const test::ProgramRun& run)
{
    auto lines = test::split_lines(run.out);

    // Every line of the main task, in order; connection errors only between connection lines.
    auto main_lines = main_task_lines(lines);
    // The game had not ended: no result, and the replay of what was played.
    std::vector<std::string> expected =
        with(game_start,
             {"TCP tunnel disconnected", "TCP tunnel disconnected",
              R"(Result: none \(the game had not ended\))", "Replay saved to .+", "Disconnecting\\.\\.\\."});
    std::size_t i = 0, e = 0;
    for (; i < main_lines.size() && e < expected.size(); ++i) {
        if (std::regex_match(main_lines[i], std::regex(expected[e]))) {
            ++e;
            continue;
        }
        bool retry =
            std::regex_match(main_lines[i], std::regex("Error on attempt to connect to StarCraft II: .+")) ||
            main_lines[i] == "Connecting to StarCraft II...";
        ASSERT_TRUE(retry && e == 10) << "unexpected line \"" << main_lines[i] << "\" in:\n" << run.out;
    }
    EXPECT_EQ(e, expected.size()) << run.out;
    EXPECT_EQ(i, main_lines.size()) << "lines after the end:\n" << run.out;

    // The relay's own lines, each task's in its order.
    expect_in_order(lines, {"Networking created", relay_lines[0], relay_lines[1], "TCP tunnel disconnected"},
                    run.out);
    expect_in_order(lines, {"Networking created", relay_lines[2], relay_lines[3]}, run.out);

    EXPECT_EQ(run.err, "Error: TCP tunnel disconnected\n");
    EXPECT_EQ(run.exit_status, 1);
}

TEST_F(WholeGame, MatchServerEndsTheTcpTunnel)
{
    install_game();
    start_match_server({"--end-tcp-after-ms", "3000"});
    auto run = play();
    expect_tcp_tunnel_end(run);
    expect_game_gone();

    // Traffic went both ways through both tunnels before the end.
    auto record = test::read_text(work_.path() / "game-record");
    EXPECT_NE(record.find("multiplayer-tcp-received"), std::string::npos) << record;
    EXPECT_NE(record.find("multiplayer-udp-received"), std::string::npos) << record;
}

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// The figures of `line` (its numbers, in order), when it matches `pattern`.
std::vector<std::uint64_t> figures(const std::vector<std::string>& lines, const std::string& pattern)
{
    std::regex re(pattern);
    for (const auto& line : lines) {
        std::smatch match;
        if (!std::regex_match(line, match, re))
            continue;
        std::vector<std::uint64_t> numbers;
        for (std::size_t i = 1; i < match.size(); ++i)
            numbers.push_back(std::stoull(match[i].str()));
        return numbers;
    }
    ADD_FAILURE() << "no line \"" << pattern << "\"";
    return std::vector<std::uint64_t>(re.mark_count(), 0);
}

// A game whose multiplayer traffic comes to rest before the match server ends it, so that
// the record's summary can be held to what the simulators counted: the match server each
// tunnel's bytes each way, the game every chunk it received. Through the UDP tunnel the match
// server echoes the game's datagrams, so the game receives, concatenated, every payload the
// bridge carried up.
TEST_F(WholeGame, LastGameLogRecordsTheConsoleTheAnswersAndTheTraffic)
{
    install_game({"--multiplayer-rounds", "5"});
    auto server_log = work_.path() / "match-server.log";
    start_match_server({"--end-tcp-after-ms", "4000", "--log", server_log.string()});
    auto run = play();
    expect_tcp_tunnel_end(run);
    ASSERT_EQ(server_->wait(std::chrono::seconds(20)), 0) << "the match server saw both tunnels end";

    auto log = test::read_last_game_log(work_.path() / "state");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().tag, "log");
    // What the console showed, all of it and in order (the game, sharing the console, says
    // where it listens), and the answers.
    std::string program_out;
    for (const auto& line : test::split_lines(run.out))
        if (!line.starts_with("listening on "))
            program_out += line + "\n";
    EXPECT_EQ(test::console_text(log, "out"), program_out);
    EXPECT_EQ(test::console_text(log, "err"), run.err);
    EXPECT_EQ(test::texts_tagged(log, "in"), (std::vector<std::string>{install_.folder.string(), "3"}));

    // The summary, last.
    auto summary = test::texts_tagged(log, "sum");
    ASSERT_GE(summary.size(), 3u);
    EXPECT_EQ(log.back(), (test::LogLine{"sum", "Exit status: 1"}));
    EXPECT_EQ(summary[summary.size() - 2], "Ended: TCP tunnel disconnected");
    for (std::size_t i = log.size() - summary.size(); i < log.size(); ++i)
        EXPECT_EQ(log[i].tag, "sum") << "the summary ends the record";

    std::istringstream record(test::read_text(work_.path() / "game-record"));
    std::uint64_t step_requests = 0, udp_datagrams_received = 0;
    std::string udp_received;
    for (std::string line; std::getline(record, line);) {
        if (line == "request 62020801")
            ++step_requests;
        if (line.starts_with("multiplayer-udp-received ")) {
            ++udp_datagrams_received;
            udp_received += sim_common::from_hex(line.substr(25));
        }
    }
    auto steps = figures(summary, R"(Steps: (\d+))");
    // The last step may have been abandoned after the game received it.
    EXPECT_TRUE(steps[0] == step_requests || steps[0] + 1 == step_requests)
        << steps[0] << " steps, " << step_requests << " step requests";
    EXPECT_GT(steps[0], 0u);
    figures(summary, R"(Stepped for: (\d+)\.\d{3} s)");
    figures(summary, R"(Step rate: (\d+)\.\d\d a second)");
    figures(summary, R"(Worst lateness: [+-](\d+)\.\d{3} ms)");

    auto server = test::read_text(server_log);
    auto tcp = figures(summary, R"(TCP tunnel: (\d+) bytes to the match server, (\d+) bytes from it)");
    auto tcp_server =
        figures(test::split_lines(server), R"(tcp closed: received (\d+) bytes, sent (\d+) bytes)");
    EXPECT_EQ(tcp, tcp_server) << server;
    auto udp = figures(summary, R"(UDP bridge: (\d+) datagrams \((\d+) bytes\) to the match server, )"
                                R"((\d+) datagrams \((\d+) bytes\) from it)");
    auto udp_server =
        figures(test::split_lines(server), R"(udp closed: received (\d+) bytes, sent (\d+) bytes)");
    EXPECT_EQ(udp, (std::vector<std::uint64_t>{occurrences(udp_received, "game "), udp_server[0],
                                               udp_datagrams_received, udp_server[1]}))
        << server << "\nreceived by the game: " << udp_received;
    EXPECT_EQ(udp_received.size(), udp_server[1]) << "the game received every payload the bridge sent down";
    EXPECT_GT(udp[0], 0u);
    EXPECT_GT(tcp[0], 0u);
}

// A record that cannot be written changes nothing else: the state folder's place is taken by a
// file.
TEST_F(WholeGame, UnwritableLogFolderChangesNothingElse)
{
    test::write_file(work_.path() / "state" / "sc2-versus", "a file where the folder belongs");
    install_game();
    start_match_server({"--end-tcp-after-ms", "3000"});
    auto run = play();
    expect_tcp_tunnel_end(run);
    expect_game_gone();
    EXPECT_EQ(test::read_text(work_.path() / "state" / "sc2-versus"), "a file where the folder belongs");
}

TEST_F(WholeGame, GameStartsWithTheEightArgumentsInItsSupportFolder)
{
    install_game();
    start_match_server({"--end-tcp-after-ms", "1000"});
    play();
    auto start = test::split_lines(test::read_text(work_.path() / "game-start"));
    ASSERT_EQ(start.size(), 10u);
    EXPECT_EQ(fs::path(start[1]), fs::canonical(install_.working_folder));
    std::vector<std::string> args(start.begin() + 2, start.end());
    EXPECT_EQ(args,
              (std::vector<std::string>{"-dataVersion", "B89B5D6FA7CBF6452E721311BFBC6CB2", "-displaymode",
                                        "1", "-listen", "127.0.0.1", "-port", "10001"}));
}

TEST_F(WholeGame, MatchServerEndsTheUdpTunnel)
{
    install_game();
    start_match_server({"--end-udp-after-ms", "3000"});
    auto run = play();
    auto lines = test::split_lines(run.out);
    expect_in_order(
        lines,
        with(game_start, {"UDP tunnel disconnected", "UDP bridge disconnected", "Disconnecting\\.\\.\\."}),
        run.out);
    EXPECT_TRUE(run.err.starts_with("Error: UDP bridge disconnected\n\nCaused by:\n    ")) << run.err;
    EXPECT_EQ(run.exit_status, 1);
    expect_game_gone();
}

TEST_F(WholeGame, GameClosingItsApiEndsTheGameWithTheStepsError)
{
    install_game({"--fail-after-steps", "30"});
    start_match_server({});
    auto run = play();
    auto lines = test::split_lines(run.out);
    expect_in_order(lines, with(game_start, {"SC2 websocket ended", "Disconnecting\\.\\.\\."}), run.out);
    EXPECT_EQ(run.err, "Error: SC2 websocket ended\n");
    EXPECT_EQ(run.exit_status, 1);
    expect_game_gone();
}

TEST_F(WholeGame, JoinFailureEndsTheGameWhileTheRelayRuns)
{
    install_game({"--end-on-join"});
    start_match_server({});
    auto run = play();
    auto lines = test::split_lines(run.out);
    expect_in_order(
        lines,
        with(through(game_start, "Joining game..."), {"SC2 websocket ended", "Disconnecting\\.\\.\\."}),
        run.out);
    EXPECT_EQ(run.out.find("Game joined"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "Error: SC2 websocket ended\n");
    EXPECT_EQ(run.exit_status, 1);
    expect_game_gone();
}

TEST_F(WholeGame, InterruptMidGameEndsTheGameClosesItsApiAndStopsIt)
{
    std::string why;
    if (!test::can_interrupt(why))
        GTEST_SKIP() << why;
    install_game();
    auto record_file = work_.path() / "game-record";
    for (const auto& how : interruptions) {
        SCOPED_TRACE(how.name);
        fs::remove(record_file);
        start_match_server({});
        // Well into the game: the create and join requests, and steps.
        std::chrono::steady_clock::time_point sent;
        auto run = play("3", [&](long pid, const test::ProgramRun&) {
            auto requests =
                std::ranges::count_if(test::split_lines(test::read_text(record_file)),
                                      [](const auto& line) { return line.starts_with("request "); });
            if (requests < 20)
                return false;
            interrupt(pid, how);
            sent = std::chrono::steady_clock::now();
            return true;
        });
        auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        RecordProperty(std::string("clean_up_ms_") + how.name, static_cast<int>(took.count()));

        expect_interrupted_end(run);
        expect_game_gone();
        // The game was answering: the connection ended with a close message.
        auto record = test::split_lines(test::read_text(record_file));
        EXPECT_NE(std::ranges::find(record, "close none"), record.end()) << test::read_text(record_file);
        // The record of the game ends with its summary, as after any end.
        auto log = test::read_last_game_log(work_.path() / "state");
        auto summary = test::texts_tagged(log, "sum");
        ASSERT_GE(summary.size(), 2u);
        EXPECT_EQ(summary[summary.size() - 2], "Ended: interrupted");
        EXPECT_EQ(log.back(), (test::LogLine{"sum", "Exit status: 1"}));
    }
}

#ifdef _WIN32
// Windows signs out or shuts down mid-game. A program that has loaded user32 hears nothing of it
// on its console: its hidden window gets the system's messages, the game ends as on Ctrl+C, and
// the answer to the session's end waits until the record is finished.
TEST_F(WholeGame, SessionEndMidGameEndsTheGameAndWaitsForTheRecord)
{
    install_game();
    auto record_file = work_.path() / "game-record";
    start_match_server({});
    std::optional<test::LogLine> last_at_answer;
    auto run = play("3", [&](long pid, const test::ProgramRun&) {
        auto requests = std::ranges::count_if(test::split_lines(test::read_text(record_file)),
                                              [](const auto& line) { return line.starts_with("request "); });
        if (requests < 20 || !test::end_session(pid))
            return false;
        auto log = test::read_last_game_log(work_.path() / "state");
        if (!log.empty())
            last_at_answer = log.back();
        return true;
    });
    expect_interrupted_end(run);
    expect_game_gone();
    EXPECT_EQ(last_at_answer, (test::LogLine{"sum", "Exit status: 1"}))
        << "the session's end was answered before the record was finished";
    auto summary = test::texts_tagged(test::read_last_game_log(work_.path() / "state"), "sum");
    ASSERT_GE(summary.size(), 2u);
    EXPECT_EQ(summary[summary.size() - 2], "Ended: interrupted");
}
#endif

TEST_F(WholeGame, InterruptBeforeTheGameStartsEndsTheProgramAtOnce)
{
    std::string why;
    if (!test::can_interrupt(why))
        GTEST_SKIP() << why;
    install_game();
    const std::string race_prompt = "Enter your choice (1-4): ";
    for (const auto& how : interruptions) {
        SCOPED_TRACE(how.name);
        bool sent = false;
        // Standard input stays open: only the interrupt can end the program at the race prompt.
        auto run =
            test::run_program(test::programs::versus, {}, install_.folder.string() + "\n", work_.path(),
                              std::chrono::seconds(30), [&](long pid, const test::ProgramRun& so_far) {
                                  if (!sent && so_far.out.ends_with(race_prompt)) {
                                      interrupt(pid, how);
                                      sent = true;
                                  }
                                  return false;
                              });
        // Ended by the interrupt itself, as the platform ends a program: no report, no exit
        // status of the program's own.
        EXPECT_TRUE(run.out.ends_with(race_prompt)) << run.out;
        EXPECT_EQ(run.err, "");
        if (ended_by_interrupt_fails) {
            EXPECT_NE(run.exit_status, 0);
        }
        EXPECT_NE(run.exit_status, 1);
        EXPECT_FALSE(fs::exists(work_.path() / "game-start"));
        // The record ends at the question, then tells how the run ended.
        auto log = test::read_last_game_log(work_.path() / "state");
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(std::vector<test::LogLine>(log.end() - 4, log.end()),
                  (std::vector<test::LogLine>{
                      {"out", race_prompt},
                      {"sum", "Game: not started"},
                      {"sum", "Ended: interrupted"},
                      {"sum", "Exit status: " + exit_status_text(interrupted_status(how))}}));
    }
}

TEST_F(WholeGame, LobbyFailureStartsNoGame)
{
    install_game();
    // The map is missing and its folder cannot be made: the lobby fails before any request.
    fs::remove_all(install_.map.parent_path());
    test::write_file(install_.map.parent_path(), "a file where the map folder belongs");
    auto run = play();
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out.find("Disconnecting..."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Starting StarCraft II"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(work_.path() / "game-start"));
}

// The record of the last game notes what the console never shows: how the game was started and
// how it ended, and each relay task's end, with its cause, as it happens.

// The record's notes (its "log" lines) that begin with `start`.
std::vector<std::string> notes_starting(const std::vector<test::LogLine>& log, const std::string& start)
{
    std::vector<std::string> found;
    for (const auto& text : test::texts_tagged(log, "log"))
        if (text.starts_with(start))
            found.push_back(text);
    return found;
}

TEST_F(WholeGame, LastGameLogNotesTheGamesStartAndEndAndEachRelayTasksEnd)
{
    install_game();
    start_match_server({"--end-tcp-after-ms", "3000"});
    auto run = play();
    expect_tcp_tunnel_end(run);
    auto log = test::read_last_game_log(work_.path() / "state");

    auto start = test::split_lines(test::read_text(work_.path() / "game-start"));
    ASSERT_FALSE(start.empty());
    const auto& exe = install_.game;
    EXPECT_EQ(notes_starting(log, "Game "), (std::vector<std::string>{
                                                "Game command line: \"" + path_text(exe) +
                                                    "\" -dataVersion B89B5D6FA7CBF6452E721311BFBC6CB2 "
                                                    "-displaymode 1 -listen 127.0.0.1 -port 10001",
                                                "Game working folder: " + path_text(install_.working_folder),
                                                "Game started, process " + start[0],
                                                "Game stopped by the program",
                                            }));

    // Each failed attempt to reach the game's API, with the number of its error.
    auto attempts = notes_starting(log, "API connection attempt failed: ");
    EXPECT_EQ(attempts.size(), occurrences(run.out, "Error on attempt to connect to StarCraft II: "));
    for (const auto& attempt : attempts)
        EXPECT_TRUE(std::regex_match(attempt, std::regex(R"(.+ \[(errno|Windows error) \d+\])"))) << attempt;

    // Each task's end, once: the TCP tunnel's ended the game; the others ended or were cancelled
    // as the program ended, whichever came first.
    EXPECT_EQ(
        notes_starting(log, "TCP tunnel "),
        std::vector<std::string>{"TCP tunnel ended: the game and the match server both ended their streams"});
    EXPECT_EQ(notes_starting(log, "UDP bridge ").size(), 1u)
        << test::read_text(work_.path() / "state" / "sc2-versus" / "last-game.log");
    EXPECT_EQ(notes_starting(log, "UDP return ").size(), 1u)
        << test::read_text(work_.path() / "state" / "sc2-versus" / "last-game.log");
}

// On Windows the system's timer is set to 1 ms for the game alone: asked for before the game is
// started, given back once it has been stopped, before the record's summary. Elsewhere nothing
// is asked. (Wine's timers are exact either way: the record's notes of the calls show it.)
TEST_F(WholeGame, TimerResolutionIsRaisedForTheGameAndLoweredAfterIt)
{
    install_game();
    start_match_server({"--end-tcp-after-ms", "3000"});
    auto run = play();
    expect_tcp_tunnel_end(run);
    auto log = test::read_last_game_log(work_.path() / "state");
    // Where the first line that `matches` is in the record (its size when there is none).
    auto first = [&](auto matches) {
        return static_cast<std::size_t>(std::ranges::find_if(log, matches) - log.begin());
    };
    auto note = [](std::string_view start) {
        return
            [start](const test::LogLine& line) { return line.tag == "log" && line.text.starts_with(start); };
    };
    auto raised = first(note("Timer resolution: timeBeginPeriod(1) granted"));
    auto lowered = first(note("Timer resolution: timeEndPeriod(1) done"));
    if (!test::on_windows) {
        EXPECT_EQ(first(note("Timer resolution: ")), log.size());
        return;
    }
    auto starting = first([](const test::LogLine& line) { return line.text == "Starting StarCraft II..."; });
    auto stopped = log.size() - 1 -
                   static_cast<std::size_t>(std::ranges::find_if(log.rbegin(), log.rend(), note("Game ")) -
                                            log.rbegin());
    auto summary = first([](const test::LogLine& line) { return line.tag == "sum"; });
    auto record = test::read_text(work_.path() / "state" / "sc2-versus" / "last-game.log");
    EXPECT_LT(raised, starting) << record;
    ASSERT_LT(stopped, log.size()) << record;
    EXPECT_LT(stopped, lowered) << record;
    EXPECT_LT(lowered, summary) << record;
    // The program's input here is a pipe, not a console: its mode is left alone.
    EXPECT_LT(first(note("Console: standard input is not a console; QuickEdit left as it is")), starting)
        << record;
}

// With nothing listening on the tunnel ports, both relay tasks end at once with the refused
// connection, number and all; the first of them ends the game, and the other is noted with its
// own refusal or, dropped before that came, as cancelled.
TEST_F(WholeGame, LastGameLogNotesRefusedTunnelsWithTheirCauses)
{
    install_game();
    auto state = work_.path() / "state";
    const std::regex tcp_refused(R"(TCP tunnel ended with an error: connect TCP tunnel 127\.0\.0\.1:10044: )"
                                 R"(.+ \[(errno 111|Windows error 10061)\])");
    const std::regex udp_refused(R"(UDP bridge ended with an error: connect UDP tunnel 127\.0\.0\.1:10055: )"
                                 R"(.+ \[(errno 111|Windows error 10061)\])");
    auto noted = [](const std::vector<test::LogLine>& log, const std::regex& re) {
        auto notes = test::texts_tagged(log, "log");
        return std::ranges::count_if(notes, [&](const auto& note) { return std::regex_match(note, re); });
    };
    auto run = play("3");
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;

    auto log = test::read_last_game_log(state);
    auto text = test::read_text(state / "sc2-versus" / "last-game.log");
    const std::regex tcp_cancelled("TCP tunnel cancelled as the program ended");
    const std::regex udp_cancelled("UDP bridge cancelled as the program ended");
    const bool ended_by_tcp = run.err.find("TCP tunnel disconnected") != std::string::npos;
    EXPECT_EQ(noted(log, ended_by_tcp ? tcp_refused : udp_refused), 1) << text;
    EXPECT_EQ(noted(log, tcp_refused) + noted(log, tcp_cancelled), 1) << text;
    EXPECT_EQ(noted(log, udp_refused) + noted(log, udp_cancelled), 1) << text;
    EXPECT_EQ(notes_starting(log, "TCP tunnel ").size(), 1u) << text;
    EXPECT_EQ(notes_starting(log, "UDP bridge ").size(), 1u) << text;
    EXPECT_EQ(notes_starting(log, "UDP return ").size(), 0u) << "never started: " << text;
    EXPECT_EQ(notes_starting(log, "Game stopped by the program").size(), 1u) << text;
    EXPECT_EQ(log.back(), (test::LogLine{"sum", "Exit status: 1"}));
    expect_game_gone();
}

// A console that goes away once the game has started: what is printed then is lost, but the
// clean-up still runs to its end before the program stops.
#ifndef _WIN32
// The program's standard output goes away mid-game (the test closes its end of the pipe, or
// the terminal's other side), then an interrupt ends the game: the message and the clean-up's
// line cannot be written, the game is still disconnected and stopped, and only then does the
// program stop, with status 101, after the error report.
TEST_F(WholeGame, ConsoleGoneMidGameStillCleansUpThenStops)
{
    install_game();
    auto record_file = work_.path() / "game-record";
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "a terminal whose other side is closed" : "a pipe closed by its reader");
        fs::remove(record_file);
        start_match_server({});
        bool closed = false;
        test::RunOptions options;
        options.timeout = std::chrono::seconds(90);
        options.terminal = terminal;
        // Well into the game: the create and join requests, and steps.
        options.close_output_when = [&](const test::ProgramRun&) {
            auto record = test::split_lines(test::read_text(record_file));
            closed = std::ranges::count_if(
                         record, [](const auto& line) { return line.starts_with("request "); }) >= 20;
            return closed;
        };
        options.while_running = [&](long pid, const test::ProgramRun&) {
            if (closed)
                ::kill(static_cast<pid_t>(pid), SIGINT);
            return closed;
        };
        auto run = test::run_program(test::programs::versus, {}, lobby_answers(), work_.path(), options);

        EXPECT_EQ(run.exit_status, 101);
        EXPECT_TRUE(run.err.starts_with("Error: interrupted\nfailed printing to stdout: ")) << run.err;
        expect_game_gone();
        auto record = test::split_lines(test::read_text(record_file));
        EXPECT_NE(std::ranges::find(record, "close none"), record.end()) << test::read_text(record_file);
        // The record of the game has what the console could not show, and how it ended.
        auto log = test::read_last_game_log(work_.path() / "state");
        auto out = test::texts_tagged(log, "out");
        EXPECT_NE(std::ranges::find(out, "Disconnecting..."), out.end());
        auto summary = test::texts_tagged(log, "sum");
        ASSERT_GE(summary.size(), 2u);
        EXPECT_TRUE(std::regex_match(summary[summary.size() - 2],
                                     std::regex(R"(Ended: failed printing to stdout: .+ \[errno \d+\])")))
            << summary[summary.size() - 2];
        EXPECT_EQ(log.back(), (test::LogLine{"sum", "Exit status: 101"}));
        server_.reset();
    }
}
#endif

// The lifecycle's loop against relay tasks that end before the game is joined, and against
// signals the player's shell told the program to ignore.
namespace lifecycle_ends {

// Nothing listens on the tunnel ports: both relay tasks end at once, while the game holds the
// join until the TCP tunnel reaches its multiplayer port, which it never does. The first task
// to end ends the join, and the program.
TEST_F(WholeGame, RefusedTunnelsEndAJoinThatWaitsForThem)
{
    install_game({"--join-wait-ms", "120000"});
    auto started = std::chrono::steady_clock::now();
    auto run = play();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60))
        << "the join was waited out";

    auto lines = test::split_lines(run.out);
    std::smatch ended;
    ASSERT_TRUE(
        std::regex_search(run.err, ended, std::regex("^Error: (TCP tunnel|UDP bridge) disconnected\n")))
        << run.err;
    bool tcp = ended[1] == "TCP tunnel";
    expect_in_order(
        lines,
        with(through(game_start, "Joining game..."),
             {tcp ? "TCP tunnel disconnected" : "UDP bridge disconnected", "Disconnecting\\.\\.\\."}),
        run.out);
    EXPECT_EQ(run.out.find("Game joined"), std::string::npos) << run.out;
    auto connect_error = tcp ? "connect TCP tunnel 127.0.0.1:10044" : "connect UDP tunnel 127.0.0.1:10055";
    auto caused_by = run.err.find("\n\nCaused by:\n");
    ASSERT_NE(caused_by, std::string::npos) << run.err;
    EXPECT_NE(run.err.find(connect_error, caused_by), std::string::npos) << run.err;
    EXPECT_EQ(run.exit_status, 1);
    expect_game_gone();
}

#ifndef _WIN32
std::size_t request_count(const fs::path& record_file)
{
    return static_cast<std::size_t>(
        std::ranges::count_if(test::split_lines(test::read_text(record_file)),
                              [](const auto& line) { return line.starts_with("request "); }));
}

// Started under `nohup`: SIGHUP is ignored, and stays so while the game runs; SIGINT still
// ends the game and cleans up.
TEST_F(WholeGame, ASignalIgnoredAtTheStartChangesNothing)
{
    install_game();
    start_match_server({});
    auto record_file = work_.path() / "game-record";
    // Programs started from here inherit an ignored signal.
    struct IgnoreHangUp {
        IgnoreHangUp() { ::signal(SIGHUP, SIG_IGN); }
        ~IgnoreHangUp() { ::signal(SIGHUP, SIG_DFL); }
    } ignore_hang_up;
    std::size_t at_hang_up = 0;
    auto run = play("3", [&](long pid, const test::ProgramRun&) {
        auto requests = request_count(record_file);
        if (at_hang_up == 0 && requests >= 20) {
            ::kill(static_cast<pid_t>(pid), SIGHUP);
            at_hang_up = requests;
        } else if (at_hang_up != 0 && requests >= at_hang_up + 20) {
            ::kill(static_cast<pid_t>(pid), SIGINT);
            return true;
        }
        return false;
    });
    expect_interrupted_end(run);
    expect_game_gone();
}
#endif

}  // namespace lifecycle_ends

}  // namespace
}  // namespace sc2v
