// Whole runs of the real program in which the game cannot start or be played: it refuses the
// create or the join, exits before its API answers, cannot be started at all, or finds its
// ports taken; and a second copy of the program started beside a game.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "harness/programs.hpp"
#include "platform/text.hpp"
#include "support/last_game_log.hpp"
#include "support/program.hpp"
#include "whole_game.hpp"

namespace sc2v {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool has_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted);
bool has_line_starting(const std::vector<std::string>& lines, const std::string& start);

// A game that misbehaves as its switches say; the record of the last game kept in the test's
// own folder.
class GameStart : public test::WholeGameFixture {
protected:
    const fs::path& game_file() const { return install_.game; }

    test::ProgramRun play(const test::WhileRunning& while_running = {}, std::chrono::milliseconds bound = 90s)
    {
        return test::run_program(test::programs::versus, {}, lobby_answers(), work_.path(), bound,
                                 while_running);
    }

    // Plays a game that loads as its switches say, with a match server that ends the match a
    // second after the relay reaches it: the program connects once the game's API opens, after
    // `attempt_failed` (the start of the line of each failed attempt), and plays until the
    // match server's end.
    void expect_connected_once_loaded(const std::vector<std::string>& switches,
                                      const std::string& attempt_failed, std::chrono::milliseconds bound)
    {
        install_game(switches);
        start_match_server({"--end-tcp-after-ms", "1000", "--max-seconds", "180"});
        auto run = play({}, bound);
        auto lines = test::split_lines(run.out);
        EXPECT_TRUE(has_in_order(lines, {"Starting StarCraft II...", "Connecting to StarCraft II..."}))
            << run.out;
        EXPECT_TRUE(
            has_line_starting(lines, "Error on attempt to connect to StarCraft II: " + attempt_failed))
            << run.out;
        EXPECT_TRUE(has_in_order(lines, {"Connected", "Creating game",
                                         "Game joined: ResponseJoinGame { player_id: Some(1), error: None, "
                                         "error_details: None }"}))
            << run.out;
        EXPECT_FALSE(has_line_starting(lines, "Unable to connect")) << run.out;
        EXPECT_EQ(run.err, "Error: TCP tunnel disconnected\n");
        expect_game_gone();
    }

    // The requests the game received, as the hex of their encodings.
    std::vector<std::string> game_requests() const
    {
        std::vector<std::string> requests;
        for (const auto& line : test::split_lines(test::read_text(record_file())))
            if (line.starts_with("request "))
                requests.push_back(line.substr(8));
        return requests;
    }

    // The record's summary ends with the ending, `ended` and its causes, and exit status 1.
    void expect_record_ended(const std::string& ended) const
    {
        auto summary = test::texts_tagged(test::read_last_game_log(work_.path() / "state"), "sum");
        ASSERT_GE(summary.size(), 2u);
        EXPECT_TRUE(summary[summary.size() - 2].starts_with("Ended: " + ended))
            << summary[summary.size() - 2];
        EXPECT_EQ(summary.back(), "Exit status: 1");
    }
};

// True when `lines` holds each of `wanted`, whole, in this order, other lines between them.
bool has_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted)
{
    auto at = lines.begin();
    for (const auto& line : wanted) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end())
            return false;
        ++at;
    }
    return true;
}

bool has_line_starting(const std::vector<std::string>& lines, const std::string& start)
{
    return std::ranges::any_of(lines, [&](const auto& line) { return line.starts_with(start); });
}

// The encodings' first byte tells the request: 0a a create, 12 a join, 62 a step.
std::ptrdiff_t count_starting(const std::vector<std::string>& requests, const std::string& start)
{
    return std::ranges::count_if(requests, [&](const auto& request) { return request.starts_with(start); });
}

TEST_F(GameStart, RefusedCreateEndsBeforeTheRelayStarts)
{
    install_game({"--create-error", "1", "--error-details", "no map here"});
    auto run = play();
    const std::string refused = "the game refused to create the game: MissingMap: no map here";
    auto lines = test::split_lines(run.out);
    EXPECT_TRUE(has_in_order(lines, {"Creating game",
                                     "Game created: ResponseCreateGame { error: Some(MissingMap), "
                                     "error_details: Some(\"no map here\") }",
                                     refused, "Disconnecting..."}))
        << run.out;
    EXPECT_FALSE(has_line_starting(lines, "Networking created")) << run.out;
    EXPECT_EQ(run.err, "Error: " + refused + "\n");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(game_requests().size(), 1u) << "the create alone";
    expect_game_gone();
    expect_record_ended(refused);
}

TEST_F(GameStart, RefusedJoinEndsAtOnceWithoutAStep)
{
    install_game({"--join-error", "12", "--error-details", "could not reach the other player"});
    start_match_server();
    auto run = play();
    const std::string refused = "the game refused to join: NetworkError: could not reach the other player";
    const std::string joined =
        "Game joined: ResponseJoinGame { player_id: None, error: Some(NetworkError), "
        "error_details: Some(\"could not reach the other player\") }";
    auto lines = test::split_lines(run.out);
    EXPECT_TRUE(
        has_in_order(lines, {"Networking created", "Joining game...", joined, refused, "Disconnecting..."}))
        << run.out;
    EXPECT_EQ(run.err, "Error: " + refused + "\n");
    EXPECT_EQ(run.exit_status, 1);
    auto requests = game_requests();
    EXPECT_EQ(count_starting(requests, "12"), 1);
    EXPECT_EQ(count_starting(requests, "62"), 0) << "a step after the refused join";
    expect_game_gone();
    expect_record_ended(refused);
}

TEST_F(GameStart, GameThatExitsAtStartEndsTheProgramWithinSecondsNamingItsStatus)
{
    install_game({"--exit-at-start", "3"});
    auto started = std::chrono::steady_clock::now();
    auto run = play();
    // The attempts to connect would go on for two minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    const std::string exited = "StarCraft II exited with status 3 before its API answered";
    auto lines = test::split_lines(run.out);
    EXPECT_TRUE(has_in_order(
        lines, {"Starting StarCraft II...", "Connecting to StarCraft II...", exited, "Disconnecting..."}))
        << run.out;
    EXPECT_FALSE(has_line_starting(lines, "Unable to connect")) << run.out;
    EXPECT_EQ(run.err, "Error: " + exited + "\n");
    EXPECT_EQ(run.exit_status, 1);
    expect_game_gone();
    expect_record_ended(exited);
#ifndef _WIN32
    // Wine lets the termination of a process that has exited succeed: the stop then notes it as
    // stopped by the program.
    auto notes = test::texts_tagged(test::read_last_game_log(work_.path() / "state"), "log");
    EXPECT_NE(std::ranges::find(notes, "Game had exited by itself, with status 3"), notes.end());
#endif
}

// A game that takes the connection while it loads and never answers it holds each attempt for
// its bound only, and one that declines the handshake while it loads is tried again: the
// program connects once each is ready.
TEST_F(GameStart, LoadingGameIsWaitedForUntilItsApiAnswers)
{
    {
        SCOPED_TRACE("answers nothing for 12 s");
        expect_connected_once_loaded({"--silent-for", "12"}, "the attempt timed out after 10 s", 90s);
    }
    {
        SCOPED_TRACE("answers the handshake with HTTP 404 for 6 s");
        expect_connected_once_loaded({"--not-ready-for", "6"}, "The WebSocket handshake was declined", 90s);
    }
}

// The connection window is longer than a game's slowest start seen (75 s). Under Wine, where the
// whole games run one at a time, this would add more than a minute, and each sanitizer's run
// would add as much again: the default Linux build's run proves it.
TEST_F(GameStart, GameWhoseApiOpensAfter75SecondsIsConnectedTo)
{
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "proven by the default Linux build";
#endif
    expect_connected_once_loaded({"--start-delay-ms", "75000"}, "", 150s);
}

// Whatever holds a port the game or the relay needs, the program stops before the game starts,
// sending nothing to the holder.
TEST_F(GameStart, HeldPortStopsTheProgramBeforeTheLaunch)
{
    install_game();
    struct Case {
        std::uint16_t port;
        bool udp;
    };
    for (const auto& c : {Case{10001, false}, Case{10004, false}, Case{10005, true}}) {
        SCOPED_TRACE(c.port);
        asio::io_context ctx;
        asio::ip::tcp::acceptor tcp_holder(ctx);
        asio::ip::udp::socket udp_holder(ctx);
        if (c.udp) {
            udp_holder.open(asio::ip::udp::v4());
            udp_holder.bind({asio::ip::address_v4::loopback(), c.port});
        } else {
            tcp_holder.open(asio::ip::tcp::v4());
            tcp_holder.bind({asio::ip::address_v4::loopback(), c.port});
            tcp_holder.listen();
        }

        auto run = play();
        const std::string held = "port " + std::to_string(c.port) + " is in use by another program";
        EXPECT_TRUE(run.err.starts_with("Error: " + held)) << run.err;
        EXPECT_EQ(run.out.find("Starting StarCraft II"), std::string::npos) << run.out;
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_FALSE(fs::exists(work_.path() / "game-start"));

        if (c.udp) {
            EXPECT_EQ(udp_holder.available(), 0u);
        } else {
            tcp_holder.non_blocking(true);
            boost::system::error_code accepted;
            tcp_holder.accept(accepted);
            EXPECT_EQ(accepted, asio::error::would_block) << "something connected to the holder";
        }
        expect_record_ended(held);
    }
}

// A second copy started while the first plays refuses before it does anything: the first
// copy's game gets no second connection, its record stays where it is and ends as the game
// does. The lock the first copy left behind then blocks no one.
TEST_F(GameStart, SecondCopyRefusesAndLeavesTheFirstCopysGameAndRecordAlone)
{
    install_game();
    start_match_server({"--end-tcp-after-ms", "5000"});
    std::optional<test::ProgramRun> second;
    auto first = play([&](long, const test::ProgramRun&) {
        if (!second && count_starting(game_requests(), "62") >= 10)
            second = test::run_program(test::programs::versus, {}, install_.folder.string() + "\n3\n",
                                       work_.path(), 30s);
        return false;
    });
    ASSERT_TRUE(second) << "the first copy never stepped its game:\n" << first.out;
    EXPECT_EQ(second->out, "sc2-versus is already running\n");
    EXPECT_EQ(second->err, "");
    EXPECT_EQ(second->exit_status, 1);

    EXPECT_EQ(first.err, "Error: TCP tunnel disconnected\n");
    EXPECT_EQ(count_starting(game_requests(), "0a"), 1) << "the game was asked to create a second game";
    auto state = work_.path() / "state" / "sc2-versus";
    EXPECT_FALSE(fs::exists(state / "last-game.previous.log"));
    auto log = test::read_last_game_log(work_.path() / "state");
    EXPECT_EQ(test::texts_tagged(log, "in"), (std::vector<std::string>{install_.folder.string(), "3"}));
    expect_record_ended("TCP tunnel disconnected");
    expect_game_gone();

    // No game this time: the run stops at the race prompt, its input ended.
    auto after =
        test::run_program(test::programs::versus, {}, install_.folder.string() + "\n", work_.path(), 30s);
    EXPECT_EQ(after.out.find("already running"), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("Select your race:"), std::string::npos) << after.out;
}

TEST_F(GameStart, UnrunnableGameFileIsNamedInTheReport)
{
    struct Case {
        const char* what;
        std::string content;
        bool executable;
    };
    std::vector<Case> cases{{"not a program", "not a program", true}};
#ifndef _WIN32
    cases.push_back({"not executable", "#!/bin/sh\nexit 0\n", false});
#endif
    const std::string failed = "failed to start StarCraft II (" + path_text(game_file()) + ")";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::write_file(game_file(), c.content);
        auto perms = fs::perms::owner_read | fs::perms::owner_write;
        fs::permissions(game_file(), c.executable ? perms | fs::perms::owner_exec : perms);
        auto run = play();
        EXPECT_TRUE(has_in_order(test::split_lines(run.out), {"Starting StarCraft II...", failed}))
            << run.out;
        EXPECT_TRUE(run.err.starts_with("Error: " + failed + "\n\nCaused by:\n    ")) << run.err;
        EXPECT_EQ(run.err.find("%1"), std::string::npos) << run.err;
        EXPECT_EQ(run.exit_status, 1);
        expect_record_ended(failed);
    }
}

}  // namespace
}  // namespace sc2v
