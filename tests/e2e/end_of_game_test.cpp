// Whole games played to their end by the real program against the simulators: the result, the
// replay, the deadlines of the end's exchanges and the finished game held on a terminal.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "harness/programs.hpp"
#include "platform/text.hpp"
#include "sim_common/hex.hpp"
#include "support/last_game_log.hpp"
#include "support/program.hpp"
#include "whole_game.hpp"

namespace sc2v::end_of_game_e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::regex relay_end("(TCP tunnel|UDP bridge) disconnected");

// The lines the program printed once the lifecycle had ended, up to "Disconnecting...": those
// after the lifecycle's error, less what the relay's tasks and the simulator print on the same
// console whenever they end, which may come between them. A game ended by itself ends the
// lifecycle with "Game over" while the relay runs on: its tasks' ends may come after it.
std::vector<std::string> end_lines(const std::string& out)
{
    auto lines = test::split_lines(out);
    auto disconnecting = std::ranges::find(lines, "Disconnecting...");
    if (disconnecting == lines.end())
        return {"(no Disconnecting...)"};
    auto start = std::ranges::find(lines.begin(), disconnecting, std::string("Game over"));
    if (start != disconnecting) {
        ++start;
    } else {
        start = lines.begin();
        for (auto at = lines.begin(); at != disconnecting; ++at)
            if (std::regex_match(*at, relay_end) || *at == "interrupted")
                start = std::next(at);
    }
    std::vector<std::string> found;
    for (auto at = start; at != disconnecting; ++at)
        if (*at != "UDP tunnel disconnected" && !std::regex_match(*at, relay_end) &&
            !at->starts_with("ERROR: ") && !at->starts_with("listening on "))
            found.push_back(*at);
    return found;
}

#ifdef _WIN32
// The replays go to the player's Documents, as the shell knows it, which a test cannot move.
std::optional<fs::path> test_replay_folder(const fs::path&)
{
    return std::nullopt;
}
#else
// The replays go under the test's XDG_DATA_HOME (see `test::StateHome`).
std::optional<fs::path> test_replay_folder(const fs::path& state_home)
{
    return state_home / "data" / "sc2-versus" / "replays";
}
#endif

#ifdef _WIN32
// Runs `use` on the input of the console this process runs on, which a program it starts on that
// console shares: false without a console, or when `use` is.
template <typename Use>
bool on_console_input(Use use)
{
    HANDLE input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE)
        return false;
    bool used = use(input) != 0;
    ::CloseHandle(input);
    return used;
}

// The console's input mode; none without a console.
std::optional<DWORD> console_input_mode()
{
    DWORD mode = 0;
    if (!on_console_input([&](HANDLE input) { return ::GetConsoleMode(input, &mode); }))
        return std::nullopt;
    return mode;
}

bool set_console_input_mode(DWORD mode)
{
    return on_console_input([&](HANDLE input) { return ::SetConsoleMode(input, mode); });
}
#endif

// The notes of the record (its "log" lines) that begin with `start`.
std::vector<std::string> notes_starting(const std::vector<test::LogLine>& log, const std::string& start)
{
    std::vector<std::string> found;
    for (const auto& text : test::texts_tagged(log, "log"))
        if (text.starts_with(start))
            found.push_back(text);
    return found;
}

// A whole game whose replay, when one is saved, is taken back at the end.
class EndOfGame : public test::WholeGameFixture {
protected:
    void TearDown() override
    {
        WholeGameFixture::TearDown();
        // On Windows replays go to the player's Documents, which a test cannot move: it takes
        // back the one it made.
        if (saved_)
            fs::remove(*saved_);
    }

    test::ProgramRun play(test::RunOptions options = {})
    {
        options.timeout = std::chrono::seconds(90);
        auto run = test::run_program(test::programs::versus, {}, lobby_answers(), work_.path(), options);
        std::smatch saved;
        if (std::regex_search(run.out, saved, std::regex("Replay saved to ([^\r\n]+)")))
            saved_ = path_from_utf8(saved[1].str());
        return run;
    }

    std::vector<std::string> game_record() const { return test::split_lines(test::read_text(record_file())); }

    // The replay the game sent, as its record has it.
    std::string replay_sent() const
    {
        for (const auto& line : game_record())
            if (line.starts_with("replay-sent "))
                return sim_common::from_hex(line.substr(12));
        return {};
    }

    std::vector<test::LogLine> log() const { return test::read_last_game_log(work_.path() / "state"); }

    // The program ended as every game does: the lifecycle's error reported (by default the
    // game's own end), status 1, the game gone.
    void expect_ended_as_before(const test::ProgramRun& run, const std::string& error = "Error: Game over\n")
    {
        EXPECT_EQ(run.err, error);
        EXPECT_EQ(run.exit_status, 1);
        expect_game_gone();
        auto summary = test::texts_tagged(log(), "sum");
        ASSERT_FALSE(summary.empty());
        EXPECT_EQ(summary.back(), "Exit status: 1");
    }

    std::optional<fs::path> saved_;
};

// The game ends after a few seconds, the match server ends the match a moment later: the
// result and the replay, whose bytes are the game's, under a name that tells the game.
TEST_F(EndOfGame, ShowsTheResultAndSavesTheReplay)
{
    struct Case {
        const char* what;
        std::vector<std::string> switches;
        const char* result;
        int observations;
    };
    const Case cases[] = {
        {"victory", {"--result", "victory"}, "Victory", 1},
        {"defeat", {"--result", "defeat"}, "Defeat", 1},
        {"a tie whose result comes a step late: asked again", {"--result", "tie", "--result-late"}, "Tie", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(record_file());
        auto switches = c.switches;
        switches.insert(switches.end(), {"--end-after-steps", "60"});
        install_game(switches);
        start_match_server({"--end-after-game-over-ms", "300"});
        auto run = play();

        ASSERT_TRUE(saved_) << run.out;
        if (auto folder = test_replay_folder(work_.path() / "state")) {
            EXPECT_EQ(saved_->parent_path(), *folder);
        } else {
            EXPECT_TRUE(path_text(saved_->parent_path())
                            .ends_with(path_text(fs::path("StarCraft II") / "Replays" / "sc2-versus")))
                << path_text(*saved_);
        }
        auto name = path_text(saved_->filename());
        EXPECT_TRUE(
            std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\d \d\d-\d\d-\d\d LeyLinesAIE_v3 Protoss )" +
                                              std::string(c.result) + R"(\.SC2Replay)")))
            << name;
        auto sent = replay_sent();
        EXPECT_GT(sent.size(), 100'000u);
        EXPECT_TRUE(test::read_file(*saved_) == sent) << "the saved replay is the game's, byte for byte";
        // No temporary file left behind beside it.
        for (const auto& entry : fs::directory_iterator(saved_->parent_path()))
            EXPECT_FALSE(path_text(entry.path().filename()).starts_with(name + "."))
                << path_text(entry.path());

        // Standard input is a pipe: nothing waits.
        EXPECT_EQ(end_lines(run.out), (std::vector<std::string>{std::string("Result: ") + c.result,
                                                                "Replay saved to " + path_text(*saved_)}))
            << run.out;
        expect_ended_as_before(run);
        auto record = log();
        EXPECT_EQ(notes_starting(record, "Observation answered in ").size(),
                  static_cast<std::size_t>(c.observations));
        EXPECT_EQ(notes_starting(record, "Replay request answered in ").size(), 1u);
        EXPECT_EQ(notes_starting(record, "Not held: standard input is no terminal").size(), 1u);
        server_.reset();
        fs::remove(*saved_);
        saved_.reset();
    }
}

// A game that refuses the replay, or never answers its request: no file, the reason shown,
// and the end comes within the request's deadline.
TEST_F(EndOfGame, ReplayRefusedOrNeverSentIsNotSaved)
{
    struct Case {
        const char* replay;
        const char* line;
    };
    const Case cases[] = {
        {"error",
         "Replay not saved: the game refused the replay: the simulator was told to refuse the replay"},
        {"hang", "Replay not saved: no answer from the game within 5 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.replay);
        install_game({"--end-after-steps", "40", "--replay", c.replay});
        start_match_server({"--end-after-game-over-ms", "300"});
        Clock::time_point result_shown;
        test::RunOptions options;
        options.while_running = [&](long, const test::ProgramRun& so_far) {
            if (so_far.out.find("Result: Victory\n") == std::string::npos)
                return false;
            result_shown = Clock::now();
            return true;
        };
        auto run = play(options);
        auto after_result = Clock::now() - result_shown;

        EXPECT_EQ(end_lines(run.out), (std::vector<std::string>{"Result: Victory", c.line})) << run.out;
        if (auto folder = test_replay_folder(work_.path() / "state")) {
            EXPECT_TRUE(!fs::exists(*folder) || fs::is_empty(*folder));
        }
        // The replay's 5 s, the close message's short bound and the game's stop, with room to spare.
        EXPECT_LT(after_result, std::chrono::seconds(9));
        expect_ended_as_before(run);
        auto record = log();
        EXPECT_EQ(notes_starting(record, "Replay request ").size(), 1u);
        EXPECT_EQ(std::ranges::count(test::texts_tagged(record, "out"), std::string(c.line)), 1);
        server_.reset();
    }
}

#ifndef _WIN32
// A replay folder whose path leaves no room for the replay's name within the system's longest
// path: the save ends with the system's error and the run ends as every game does.
TEST_F(EndOfGame, ReplayFolderTooDeepForItsNameEndsTheSave)
{
    auto data = work_.path();
    auto limit = static_cast<std::size_t>(PATH_MAX) - 30;
    while (data.native().size() < limit)
        data /= std::string(std::min<std::size_t>(200, limit - data.native().size()), 'd');
    auto replays = data / "sc2-versus" / "replays";
    fs::create_directories(replays);
    test::set_environment("XDG_DATA_HOME", data.string());
    install_game({"--end-after-steps", "40"});
    start_match_server({"--end-after-game-over-ms", "300"});
    auto run = play();
    test::set_environment("XDG_DATA_HOME", (work_.path() / "state" / "data").string());

    auto lines = end_lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0], "Result: Victory");
    EXPECT_TRUE(lines[1].starts_with("Replay not saved: cannot save in " + path_text(replays) +
                                     ": File name too long"))
        << lines[1];
    EXPECT_TRUE(fs::is_empty(replays));
    expect_ended_as_before(run);
}
#endif

// The match server ends the tunnel mid-game: no result, but the replay of what was played is
// still saved, its name without a result.
TEST_F(EndOfGame, ConnectionLostMidGameStillSavesTheReplay)
{
    install_game();
    start_match_server({"--end-tcp-after-ms", "3000"});
    auto run = play();
    ASSERT_TRUE(saved_) << run.out;
    EXPECT_TRUE(
        std::regex_match(path_text(saved_->filename()),
                         std::regex(R"(\d{4}-\d\d-\d\d \d\d-\d\d-\d\d LeyLinesAIE_v3 Protoss\.SC2Replay)")))
        << path_text(*saved_);
    EXPECT_TRUE(test::read_file(*saved_) == replay_sent());
    EXPECT_EQ(end_lines(run.out), (std::vector<std::string>{"Result: none (the game had not ended)",
                                                            "Replay saved to " + path_text(*saved_)}))
        << run.out;
    expect_ended_as_before(run, "Error: TCP tunnel disconnected\n");
}

// A game that stops answering and reading mid-game: the step under way when the match server
// ends the tunnel is given up, nothing more is asked, and the program ends soon after.
TEST_F(EndOfGame, GameThatHangsCompletelyDelaysTheEndALittleOnly)
{
    install_game({"--hang-from-step", "20"});
    start_match_server({"--end-tcp-after-ms", "4000"});
    Clock::time_point tunnel_ended;
    test::RunOptions options;
    options.while_running = [&](long, const test::ProgramRun& so_far) {
        if (so_far.out.find("TCP tunnel disconnected\n") == std::string::npos)
            return false;
        tunnel_ended = Clock::now();
        return true;
    };
    auto run = play(options);
    EXPECT_LT(Clock::now() - tunnel_ended, std::chrono::seconds(15));
    EXPECT_EQ(end_lines(run.out),
              std::vector<std::string>{"No result or replay asked for: the connection to the game was lost"})
        << run.out;
    expect_ended_as_before(run, "Error: TCP tunnel disconnected\n");
    auto record = game_record();
    EXPECT_EQ(std::ranges::count_if(record, [](const auto& line) { return line.starts_with("replay-sent"); }),
              0);
}

// The requests of the game's record as the program sent them, by kind, and the close.
std::vector<std::string> exchanges_in(const std::vector<std::string>& record)
{
    std::vector<std::string> found;
    for (const auto& line : record) {
        if (line == "request 62020801")
            found.emplace_back("step");
        else if (line == "request 5200")
            found.emplace_back("observation");
        else if (line == "request 7a00")
            found.emplace_back("replay");
        else if (line == "request 2a00")
            found.emplace_back("leave");
        else if (line == "game ended")
            found.emplace_back("(the game ended)");
        else if (line.starts_with("close "))
            found.emplace_back("close");
    }
    return found;
}

// What `exchanges` holds from its last step on.
std::vector<std::string> after_the_steps(const std::vector<std::string>& exchanges)
{
    auto last_step = std::ranges::find(exchanges.rbegin(), exchanges.rend(), std::string("step"));
    if (last_step == exchanges.rend())
        return {"(no step)"};
    return {last_step.base() - 1, exchanges.end()};
}

// The game ends by itself while the match server keeps the tunnels open: the run ends at once
// with "Game over", the result and the replay; no step follows the one that ended the game, and
// nothing asks the game to leave a game that has ended.
TEST_F(EndOfGame, TheGamesOwnEndEndsTheRunWhileTheMatchServerWaits)
{
    install_game({"--end-after-steps", "60"});
    start_match_server();
    Clock::time_point game_ended;
    test::RunOptions options;
    options.while_running = [&](long, const test::ProgramRun&) {
        auto record = game_record();
        if (std::ranges::find(record, "game ended") == record.end())
            return false;
        game_ended = Clock::now();
        return true;
    };
    auto run = play(options);
    auto took = Clock::now() - game_ended;
    RecordProperty("game_over_to_exit_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    // A second is the aim; the bound leaves room for a loaded machine.
    EXPECT_LT(took, std::chrono::seconds(5));

    ASSERT_TRUE(saved_) << run.out;
    auto lines = test::split_lines(run.out);
    EXPECT_NE(std::ranges::find(lines, "Game over"), lines.end()) << run.out;
    EXPECT_EQ(end_lines(run.out),
              (std::vector<std::string>{"Result: Victory", "Replay saved to " + path_text(*saved_)}))
        << run.out;
    expect_ended_as_before(run);
    EXPECT_EQ(after_the_steps(exchanges_in(game_record())),
              (std::vector<std::string>{"step", "(the game ended)", "observation", "replay", "close"}));
    auto record = log();
    EXPECT_EQ(notes_starting(record, "The game's status: "),
              (std::vector<std::string>{"The game's status: init_game", "The game's status: in_game",
                                        "The game's status: ended"}));
    EXPECT_TRUE(notes_starting(record, "Left the game").empty());
    auto summary = test::texts_tagged(record, "sum");
    EXPECT_NE(std::ranges::find(summary, "Ended: Game over"), summary.end());
}

// An interrupt mid-game: the result and the replay are asked for, then the game is asked to
// leave, for the other player's sake, before the connection is closed.
TEST_F(EndOfGame, AnInterruptMidGameLeavesTheGameAfterTheReplayAndBeforeTheClose)
{
    std::string why;
    if (!test::can_interrupt(why))
        GTEST_SKIP() << why;
    install_game();
    start_match_server();
    test::RunOptions options;
    options.while_running = [&](long pid, const test::ProgramRun&) {
        if (std::ranges::count(exchanges_in(game_record()), std::string("step")) < 20)
            return false;
        test::interrupt_program(pid);
        return true;
    };
    auto run = play(options);
    ASSERT_TRUE(saved_) << run.out;
    EXPECT_EQ(end_lines(run.out), (std::vector<std::string>{"Result: none (the game had not ended)",
                                                            "Replay saved to " + path_text(*saved_)}))
        << run.out;
    expect_ended_as_before(run, "Error: interrupted\n");
    EXPECT_EQ(after_the_steps(exchanges_in(game_record())),
              (std::vector<std::string>{"step", "observation", "replay", "leave", "close"}));
    auto record = log();
    EXPECT_EQ(notes_starting(record, "Left the game: the game answered in ").size(), 1u);
    EXPECT_TRUE(notes_starting(record, "Leaving the game failed").empty());
}

// A create, a join or a step that the game refuses with its error list alone ends the run with
// the game's words; the create's and the join's answers shown first. A refused create ends the
// run before the relay starts; a refused step leaves the game still in progress, which the
// program then leaves.
TEST_F(EndOfGame, ARequestRefusedByTheGamesErrorListEndsTheRunWithItsWords)
{
    struct Case {
        const char* refuse;
        std::string error;  // the lifecycle's
        const char* shown;  // the answer's line, before the error
        std::vector<std::string> after_the_steps;
    };
    const Case cases[] = {
        {"create",
         "the game refused to create the game: no map here; try again",
         "Game created: ResponseCreateGame { error: None, error_details: None }",
         {"(no step)"}},
        {"join",
         "the game refused to join: no map here; try again",
         "Game joined: ResponseJoinGame { player_id: None, error: None, error_details: None }",
         {"(no step)"}},
        {"step30",
         "the game refused the step: no map here; try again",
         "Game joined: ResponseJoinGame { player_id: Some(1), error: None, error_details: None }",
         {"step", "observation", "replay", "leave", "close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refuse);
        fs::remove(record_file());
        install_game({"--refuse", c.refuse, "--refusal", "no map here", "--refusal", "try again"});
        start_match_server();
        auto run = play();
        auto lines = test::split_lines(run.out);
        auto shown = std::ranges::find(lines, std::string(c.shown));
        ASSERT_NE(shown, lines.end()) << run.out;
        EXPECT_NE(std::find(shown, lines.end(), c.error), lines.end())
            << "the lifecycle's error follows the answer\n"
            << run.out;
        expect_ended_as_before(run, "Error: " + c.error + "\n");
        if (std::string_view(c.refuse) == "create") {
            EXPECT_EQ(std::ranges::find(lines, "Networking created"), lines.end()) << run.out;
            EXPECT_EQ(run.out.find("tunnel connected"), std::string::npos) << run.out;
        }
        auto exchanges = exchanges_in(game_record());
        EXPECT_EQ(after_the_steps(exchanges), c.after_the_steps);
        server_.reset();
        if (saved_) {
            fs::remove(*saved_);
            saved_.reset();
        }
    }
}

// On a terminal (on Windows, a console), a game ended with a result stays on screen until
// Enter, the game closing or an interrupt; then the clean-up goes on as before.
TEST_F(EndOfGame, FinishedGameHeldOnATerminalUntilEnterTheGameClosingOrAnInterrupt)
{
    std::string why;
    if (!test::has_console(why) || !test::can_interrupt(why))
        GTEST_SKIP() << why;
    const std::string prompt = "Press Enter to close StarCraft II.";
    struct Case {
        const char* what;
        const char* noted;  // how the record says the hold ended
    };
    const Case cases[] = {
        {"Enter", "Enter pressed"}, {"the game closing", "the game closed"}, {"an interrupt", "interrupted"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(record_file());
        install_game({"--end-after-steps", "40"});
        start_match_server({"--end-after-game-over-ms", "300"});
        test::RunOptions options;
#ifndef _WIN32
        options.terminal = true;
#endif
        options.terminal_input = true;
        bool acted = false;
        Clock::time_point held;
        // Typing goes through the terminal; the other ends through the game and the program.
        options.type = [&](const test::ProgramRun& so_far) -> std::string {
            if (acted || so_far.out.find(prompt) == std::string::npos)
                return {};
            // Held a moment first, so that the test sees the hold wait.
            if (held == Clock::time_point{})
                held = Clock::now();
            if (Clock::now() - held < std::chrono::milliseconds(500))
                return {};
            acted = true;
            if (std::string_view(c.what) == "Enter")
                return "\r";
            if (auto pid = game_pid(); pid && std::string_view(c.what) == "the game closing")
                test::kill_process(*pid);
            return {};
        };
        options.while_running = [&](long pid, const test::ProgramRun&) {
            if (!acted || std::string_view(c.what) != "an interrupt")
                return false;
            test::interrupt_program(pid);
            return true;
        };
        auto run = play(options);

        ASSERT_TRUE(saved_) << run.out;
        auto lines = end_lines(run.out);
        for (auto& line : lines)
            if (line.ends_with('\r'))
                line.pop_back();
        EXPECT_EQ(lines, (std::vector<std::string>{"Result: Victory", "Replay saved to " + path_text(*saved_),
                                                   prompt}))
            << run.out;
        expect_ended_as_before(run);
        auto hold = notes_starting(log(), "Hold ended after ");
        ASSERT_EQ(hold.size(), 1u);
        EXPECT_TRUE(hold[0].ends_with(c.noted)) << hold[0];
        server_.reset();
        fs::remove(*saved_);
        saved_.reset();
    }
}

#ifdef _WIN32
// On a console with QuickEdit on, as a classic console window has it: it is off while the game
// runs, the finished game's hold included (a click then would hold the clean-up's lines), and the
// console's mode is as it was once the program has ended.
TEST_F(EndOfGame, FinishedGameHeldWithTheConsolesQuickEditOffAndItsModePutBackAfter)
{
    std::string why;
    if (!test::has_console(why))
        GTEST_SKIP() << why;
    auto before = console_input_mode();
    ASSERT_TRUE(before);
    DWORD quick = *before | ENABLE_EXTENDED_FLAGS | ENABLE_QUICK_EDIT_MODE;
    ASSERT_TRUE(set_console_input_mode(quick));
    install_game({"--end-after-steps", "40"});
    start_match_server({"--end-after-game-over-ms", "300"});
    test::RunOptions options;
    options.terminal_input = true;
    std::optional<DWORD> held_with;
    options.type = [&](const test::ProgramRun& so_far) -> std::string {
        if (held_with || so_far.out.find("Press Enter to close StarCraft II.") == std::string::npos)
            return {};
        held_with = console_input_mode();
        return "\r";
    };
    auto run = play(options);
    auto after = console_input_mode();
    set_console_input_mode(*before);

    ASSERT_TRUE(held_with) << run.out;
    EXPECT_EQ(*held_with & ENABLE_QUICK_EDIT_MODE, 0u) << std::hex << *held_with;
    EXPECT_EQ(after, quick);
    auto noted = notes_starting(log(), "Console: ");
    ASSERT_EQ(noted.size(), 2u) << run.out;
    EXPECT_TRUE(noted[0].starts_with("Console: QuickEdit off for the game")) << noted[0];
    EXPECT_TRUE(noted[1].ends_with(" put back")) << noted[1];
    expect_ended_as_before(run);
}
#endif

}  // namespace
}  // namespace sc2v::end_of_game_e2e
