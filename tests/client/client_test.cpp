#include "client/sc2_client.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include <boost/asio/io_context.hpp>

#include "client/messages.hpp"
#include "scripted_game.hpp"
#include "sim_common/hex.hpp"
#include "support/coro_test.hpp"
#include "support/ports.hpp"
#include "support/resources.hpp"
#include "support/scripted_console.hpp"
#include "support/sim_process.hpp"

namespace sc2v {
namespace {

using namespace std::chrono_literals;
using test::run_coro;
using test::settings_for;
using test::SimProcess;

// The request lines of a record, as bytes.
std::vector<std::string> requests_in(const std::vector<std::string>& record)
{
    std::vector<std::string> requests;
    for (const auto& line : record)
        if (line.starts_with("request "))
            requests.push_back(sim_common::from_hex(line.substr(8)));
    return requests;
}

class ClientTest : public test::CoroTest {
protected:
    template <typename T>
    T run(boost::asio::awaitable<T> operation)
    {
        return CoroTest::run(std::move(operation), 30s);
    }

    // A client connected to `sim`; the connection lines are not what these tests look at.
    std::unique_ptr<Sc2Client> connected_to(const SimProcess& sim)
    {
        auto client = test::connected_client(ctx_, sim, console_);
        console_.fresh_out();
        return client;
    }

    test::ScriptedConsole console_;  // what the clients print
};

TEST_F(ClientTest, ThePlayedSequenceSendsTheRequestsAndPrintsTheAnswers)
{
    SimProcess sim;
    auto client = connected_to(sim);

    EXPECT_TRUE(run(client->create_game()));
    EXPECT_TRUE(run(client->join_game()));
    EXPECT_TRUE(run(client->step()));
    EXPECT_EQ(console_.fresh_out(),
              "Creating game\n"
              "Game created: ResponseCreateGame { error: None, error_details: None }\n"
              "Joining game...\n"
              "Game joined: ResponseJoinGame { player_id: Some(1), error: None, error_details: None }\n");

    Settings settings = *settings_for(sim.port());
    auto requests = requests_in(sim.record());
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], make_create_game_request(settings).SerializeAsString());
    EXPECT_EQ(requests[1], make_join_game_request(settings).SerializeAsString());
    EXPECT_EQ(requests[2], std::string("\x62\x02\x08\x01", 4));
}

// The answer is shown as it came, whatever it holds; an error in it then fails the operation,
// naming the error and its details.
TEST_F(ClientTest, AnswersAreShownAsTheyCameAndAnErrorInThemRefuses)
{
    struct Case {
        std::vector<std::string> switches;
        std::string shown;
        std::optional<std::string> create_refused;
        std::optional<std::string> join_refused;
    };
    const Case cases[] = {
        {{"--create-error", "1", "--error-details", "no \"map\""},
         "Game created: ResponseCreateGame { error: Some(MissingMap), error_details: Some(\"no "
         "\\\"map\\\"\") }\n",
         "the game refused to create the game: MissingMap: no \"map\"",
         {}},
        {{"--create-error", "42"},
         "Game created: ResponseCreateGame { error: Some(42), error_details: None }\n",
         "the game refused to create the game: error 42",
         {}},
        {{"--join-no-case"},
         "Game joined: ResponseJoinGame { player_id: None, error: None, error_details: None }\n",
         {},
         "the game refused to join: the simulator was told to answer without a join case"},
        {{"--join-error", "12", "--error-details", "could not reach the other player"},
         "Game joined: ResponseJoinGame { player_id: None, error: Some(NetworkError), error_details: "
         "Some(\"could not reach the other player\") }\n",
         {},
         "the game refused to join: NetworkError: could not reach the other player"},
        {{"--join-error", "5"},
         "Game joined: ResponseJoinGame { player_id: None, error: Some(GameFull), error_details: None }\n",
         {},
         "the game refused to join: GameFull"},
    };
    auto failure = [](const Result<void>& result) {
        return result ? std::nullopt : std::optional(result.error().message());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switches.front());
        SimProcess sim(c.switches);
        auto client = connected_to(sim);
        EXPECT_EQ(failure(run(client->create_game())), c.create_refused);
        if (!c.create_refused) {
            EXPECT_EQ(failure(run(client->join_game())), c.join_refused);
        }
        EXPECT_NE(console_.fresh_out().find(c.shown), std::string::npos);
    }
}

TEST_F(ClientTest, ExchangeHandlesEveryKindOfFrame)
{
    struct Case {
        std::vector<std::string> switches;
        std::string error;      // empty: the exchange yields the response
        bool peer_still_there;  // whether a close message can still be sent afterwards
    };
    const Case cases[] = {
        {{"--before-response", "ping"}, "", true},
        {{"--before-response", "pong"}, "", true},
        {{"--before-response", "text"}, "", true},
        {{"--close-instead"}, "SC2 websocket closed", false},
        {{"--end-abruptly"}, "SC2 websocket ended", false},
        // The pong goes out after the ping, and the read then meets the end of the stream.
        {{"--end-after-ping"}, "SC2 websocket ended", false},
        {{"--undecodable"},
         "failed to decode the game's response: not a valid Response message (3 bytes)",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switches.front() + " " + c.switches.back());
        auto switches = c.switches;
        switches.push_back("--in-game");  // answers a step sent without a game first
        SimProcess sim(switches);
        auto leaks = test::leak_check(ctx_);
        auto client = connected_to(sim);
        auto response = run(client->send_request(make_step_request()));
        if (c.error.empty()) {
            ASSERT_TRUE(response) << response.error().message();
            EXPECT_EQ(response->step().simulation_loop(), 1u) << "the answer, not the extra frame";
        } else {
            ASSERT_FALSE(response);
            EXPECT_EQ(response.error().message(), c.error);
        }
        // The client keeps the connection after a failed exchange; closing a connection the
        // game has gone from fails, and the client still holds it.
        auto disconnected = run(client->disconnect());
        EXPECT_EQ(disconnected.has_value(), c.peer_still_there);
        auto again = run(client->send_request(make_step_request()));
        EXPECT_EQ(!again && again.error().message() == "SC2 client is not connected", c.peer_still_there);
        client.reset();
        leaks.expect_released();
    }
}

TEST_F(ClientTest, PingIsAnsweredWithOnePongOfTheSamePayload)
{
    SimProcess sim({"--before-response", "ping"});
    auto client = connected_to(sim);
    ASSERT_TRUE(run(client->send_request(make_step_request())));
    ASSERT_TRUE(run(client->send_request(make_step_request())));

    auto record = sim.record();
    ASSERT_GE(record.size(), 3u);
    EXPECT_EQ(record[0], "request 62020801");
    EXPECT_EQ(record[1], "pong " + std::string("73696d2d70696e672d31")) << "sim-ping-1";
    EXPECT_EQ(record[2], "request 62020801");
}

TEST_F(ClientTest, WithoutConnectionNothingIsSentAndDisconnectOnlyPrints)
{
    Sc2Client client(settings_for(1), console_);
    auto response = run(client.send_request(make_step_request()));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "SC2 client is not connected");

    auto stepped = run(client.step());
    ASSERT_FALSE(stepped);
    EXPECT_EQ(client.pacer().step_count(), 0u);
    EXPECT_FALSE(client.pacer().pace_start());

    EXPECT_TRUE(run(client.disconnect()));
    EXPECT_EQ(console_.fresh_out(), "Disconnecting...\n");
}

TEST_F(ClientTest, DisconnectSendsACloseWithoutStatusCodeAndForgetsTheConnection)
{
    SimProcess sim;
    auto client = connected_to(sim);
    auto disconnected = run(client->disconnect());
    EXPECT_EQ(console_.fresh_out(), "Disconnecting...\n");
    ASSERT_TRUE(disconnected) << disconnected.error().message();
    EXPECT_TRUE(sim.wait_for_record("close none"));

    auto response = run(client->send_request(make_step_request()));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "SC2 client is not connected");
    EXPECT_EQ(requests_in(sim.record()).size(), 0u);
}

TEST_F(ClientTest, ConnectRetriesUntilTheGameListens)
{
    auto port = test::free_tcp_port();
    SimProcess sim({"--start-delay-ms", "600"}, port);
    Sc2Client client(settings_for(port), console_, ConnectTiming{.window = 20s, .pause = 100ms});

    auto connected = run(client.connect());
    std::string out = console_.fresh_out();
    ASSERT_TRUE(connected) << connected.error().message();

    const std::string attempt = "Connecting to StarCraft II...\n";
    const std::string refused = "Error on attempt to connect to StarCraft II: Connection refused\n";
    ASSERT_TRUE(out.starts_with(attempt + refused + attempt)) << out;
    EXPECT_TRUE(out.ends_with(attempt + "Connected\n")) << out;
    EXPECT_TRUE(run(client.send_request(make_step_request())));
}

// A game that takes the connection while it loads and answers nothing holds an attempt for its
// bound only; the next attempts find it ready.
TEST_F(ClientTest, ConnectBoundsEachAttempt)
{
    SimProcess sim({"--silent-for", "2"});
    Sc2Client client(settings_for(sim.port()), console_,
                     ConnectTiming{.window = 20s, .pause = 100ms, .attempt = 300ms});

    auto connected = run(client.connect());
    std::string out = console_.fresh_out();
    ASSERT_TRUE(connected) << connected.error().message();
    const std::string attempt = "Connecting to StarCraft II...\n";
    const std::string timed_out =
        "Error on attempt to connect to StarCraft II: the attempt timed out after 300 ms\n";
    EXPECT_TRUE(out.starts_with(attempt + timed_out + attempt)) << out;
    EXPECT_TRUE(out.ends_with(attempt + "Connected\n")) << out;
}

TEST_F(ClientTest, ConnectGivesUpOnceTheWindowHasPassed)
{
    auto port = test::free_tcp_port();
    Sc2Client client(settings_for(port), console_, ConnectTiming{.window = 300ms, .pause = 100ms});

    auto connected = run(client.connect());
    std::string out = console_.fresh_out();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().message(), "unable to connect to StarCraft II");

    // Attempt and failure lines alternate, then the closing line.
    const std::string pair =
        "Connecting to StarCraft II...\nError on attempt to connect to StarCraft II: Connection refused\n";
    const std::string last = "Unable to connect to StarCraft II\n";
    ASSERT_TRUE(out.ends_with(last)) << out;
    std::string attempts = out.substr(0, out.size() - last.size());
    std::size_t count = attempts.size() / pair.size();
    EXPECT_GE(count, 2u);
    std::string expected;
    for (std::size_t i = 0; i < count; ++i)
        expected += pair;
    EXPECT_EQ(attempts, expected);
    EXPECT_TRUE(run(client.send_request(make_step_request())).error().message() ==
                "SC2 client is not connected");
}

TEST_F(ClientTest, StepsArePacedToRealTime)
{
    SimProcess sim({"--in-game"});
    auto client = connected_to(sim);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(run(client->step()));
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Ten steps end 10 step times after the first one completed, less under a millisecond each.
    EXPECT_GE(elapsed, 430ms);
    EXPECT_LT(elapsed, 5s);
    EXPECT_EQ(client->pacer().step_count(), 10u);
}

TEST_F(ClientTest, FailedStepLeavesThePacingAsItWas)
{
    SimProcess sim({"--fail-after-steps", "2", "--in-game"});
    auto leaks = test::leak_check(ctx_);
    auto client = connected_to(sim);
    ASSERT_TRUE(run(client->step()));
    ASSERT_TRUE(run(client->step()));
    auto start = client->pacer().pace_start();

    auto failed = run(client->step());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "SC2 websocket ended");
    EXPECT_EQ(client->pacer().step_count(), 2u);
    EXPECT_EQ(client->pacer().pace_start(), start);
    client.reset();
    leaks.expect_released();
}

// The game's answers as the real game gives them: its status on each, an error list beside or
// instead of the request's own case.
class ClientAnswers : public ClientTest {
protected:
    using Response = SC2APIProtocol::Response;
    using Request = SC2APIProtocol::Request;

    // A client connected to `game`; the connection lines are not what these tests look at.
    std::unique_ptr<Sc2Client> connected_to(test::ScriptedGame& game)
    {
        auto client = std::make_unique<Sc2Client>(settings_for(game.port()), console_);
        EXPECT_TRUE(run(client->connect()));
        console_.fresh_out();
        return client;
    }

    // The notes about the game's status and its warnings, in order.
    std::vector<std::string> status_and_warnings() const
    {
        std::vector<std::string> found;
        for (const auto& note : console_.notes())
            if (note.starts_with("The game's status: ") || note.starts_with("The game warned on "))
                found.push_back(note);
        return found;
    }
};

// What a request yields, its answer or its failure, and what it showed.
using Operation = std::function<boost::asio::awaitable<Result<void>>(Sc2Client&)>;

boost::asio::awaitable<Result<void>> answered(boost::asio::awaitable<Result<SC2APIProtocol::Response>> asking)
{
    auto response = co_await std::move(asking);
    if (!response)
        co_return fail(std::move(response.error()));
    co_return Result<void>{};
}

TEST_F(ClientAnswers, AnAnswerWithoutItsCaseRefusesWithTheGamesWordsAndOneWithItNotesItsWarnings)
{
    using namespace SC2APIProtocol;
    const Operation create = [](Sc2Client& c) { return c.create_game(); };
    const Operation join = [](Sc2Client& c) { return c.join_game(); };
    const Operation step = [](Sc2Client& c) { return c.step(); };
    const Operation observe = [](Sc2Client& c) { return answered(c.request_observation()); };
    const Operation replay = [](Sc2Client& c) { return answered(c.request_replay()); };
    const Operation leave = [](Sc2Client& c) { return answered(c.leave_game()); };
    auto refusing = [](std::optional<Status> status, const std::vector<std::string>& errors) {
        return [=](const Request&) { return test::answer_without_case(status, errors); };
    };
    auto warning = [](const std::vector<std::string>& errors) {
        return [=](const Request& asked) { return test::answer_with_case(asked, in_game, errors); };
    };
    struct Case {
        const char* what;
        Operation operation;
        test::ScriptedGame::Answer answer;
        std::optional<std::string> failure;
        std::string shown;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"a create refused: the answer shown first",
         create,
         refusing(launched, {"Map not found", "Bad path"}),
         "the game refused to create the game: Map not found; Bad path",
         "Creating game\nGame created: ResponseCreateGame { error: None, error_details: None }\n",
         {"The game's status: launched"}},
        {"a join answered with nothing",
         join,
         refusing(std::nullopt, {}),
         "the game answered the join with no join result",
         "Joining game...\nGame joined: ResponseJoinGame { player_id: None, error: None, error_details: None "
         "}\n",
         {}},
        {"a join with warnings",
         join,
         warning({"slow network", "old build"}),
         std::nullopt,
         "Joining game...\nGame joined: ResponseJoinGame { player_id: Some(1), error: None, error_details: "
         "None }\n",
         {"The game's status: in_game", "The game warned on the join: slow network; old build"}},
        {"a step refused in the game",
         step,
         refusing(in_game, {"Not in a game"}),
         "the game refused the step: Not in a game",
         "",
         {"The game's status: in_game"}},
        {"a step refused once the game has ended",
         step,
         refusing(ended, {"Game has already ended"}),
         "Game over",
         "",
         {"The game's status: ended"}},
        {"the step that ends the game",
         step,
         [](const Request& asked) { return test::answer_with_case(asked, ended); },
         "Game over",
         "",
         {"The game's status: ended"}},
        {"an observation refused",
         observe,
         refusing(launched, {"Not in a game"}),
         "the game refused the observation: Not in a game",
         "",
         {"The game's status: launched"}},
        {"an observation answered with another case",
         observe,
         [](const Request&) {
             Request other;
             other.mutable_step();
             return test::answer_with_case(other, ended);
         },
         "the game answered the observation with no observation",
         "",
         {"The game's status: ended"}},
        {"a replay with a warning",
         replay,
         warning({"partial"}),
         std::nullopt,
         "",
         {"The game's status: in_game", "The game warned on the replay request: partial"}},
        {"a replay refused",
         replay,
         refusing(launched, {"Not in a game"}),
         "the game refused the replay: Not in a game",
         "",
         {"The game's status: launched"}},
        {"a leave refused",
         leave,
         refusing(ended, {"Game has already ended"}),
         "the game refused to leave the game: Game has already ended",
         "",
         {"The game's status: ended"}},
        {"a leave answered", leave, warning({}), std::nullopt, "", {"The game's status: in_game"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto notes_before = console_.notes().size();
        test::ScriptedGame game(ctx_, c.answer);
        auto client = connected_to(game);
        auto result = run(c.operation(*client));
        EXPECT_EQ(result ? std::nullopt : std::optional(result.error().message()), c.failure);
        EXPECT_EQ(console_.fresh_out(), c.shown);
        auto notes = status_and_warnings();
        EXPECT_EQ(
            std::vector(notes.begin() + static_cast<long>(std::min(notes_before, notes.size())), notes.end()),
            c.notes);
        EXPECT_TRUE(client->connected()) << "a refusal leaves the connection usable";
    }
}

TEST_F(ClientAnswers, LeaveGameSendsItsEmptyRequest)
{
    test::ScriptedGame game(
        ctx_, [](const Request& asked) { return test::answer_with_case(asked, SC2APIProtocol::launched); });
    auto client = connected_to(game);
    ASSERT_TRUE(run(client->leave_game()));
    ASSERT_EQ(game.requests().size(), 1u);
    EXPECT_EQ(game.requests()[0].SerializeAsString(), std::string("\x2a\x00", 2));
    EXPECT_EQ(client->status(), SC2APIProtocol::launched);
}

// The game's status is noted as it changes, once each; the step that ends the game fails with
// "Game over" and leaves the pacing as it was, so that no step follows it.
TEST_F(ClientAnswers, StatusChangesAreNotedOnceAndTheGamesEndIsGameOver)
{
    using namespace SC2APIProtocol;
    int steps = 0;
    test::ScriptedGame game(ctx_, [&steps](const Request& asked) {
        if (asked.has_create_game())
            return test::answer_with_case(asked, init_game);
        if (asked.has_step() && ++steps == 3)
            return test::answer_with_case(asked, ended);
        return test::answer_with_case(asked, in_game);
    });
    auto client = connected_to(game);
    EXPECT_FALSE(client->status());
    ASSERT_TRUE(run(client->create_game()));
    EXPECT_EQ(client->status(), init_game);
    ASSERT_TRUE(run(client->join_game()));
    ASSERT_TRUE(run(client->step()));
    ASSERT_TRUE(run(client->step()));
    auto over = run(client->step());
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "Game over");
    EXPECT_EQ(client->status(), ended);
    EXPECT_EQ(client->pacer().step_count(), 2u);
    EXPECT_EQ(status_and_warnings(),
              (std::vector<std::string>{"The game's status: init_game", "The game's status: in_game",
                                        "The game's status: ended"}));
}

// An answer that takes over a second is noted with its wait, and the longest step's wait is
// kept; a step given up without an answer keeps how long it had waited.
TEST_F(ClientAnswers, SlowAnswersAreNotedAndAStepGivenUpKeepsItsWait)
{
    test::ScriptedGame game(
        ctx_, [](const Request& asked) { return test::answer_with_case(asked, SC2APIProtocol::in_game); });
    auto client = connected_to(game);
    ASSERT_TRUE(run(client->step()));
    EXPECT_LT(*client->pacer().longest_wait(), 1s);
    game.set_delay(1100ms);
    ASSERT_TRUE(run(client->step()));
    EXPECT_GE(*client->pacer().longest_wait(), 1100ms);
    EXPECT_FALSE(client->pacer().unanswered_wait());

    game.set_delay(30s);
    EXPECT_THROW(run_coro(ctx_, client->step(), 300ms), std::runtime_error);
    ASSERT_TRUE(client->pacer().unanswered_wait());
    EXPECT_GE(*client->pacer().unanswered_wait(), 300ms);
    EXPECT_LT(*client->pacer().unanswered_wait(), 20s);
    EXPECT_EQ(client->pacer().step_count(), 2u);

    std::vector<std::string> slow;
    for (const auto& note : console_.notes())
        if (note.starts_with("The game answered "))
            slow.push_back(note);
    ASSERT_EQ(slow.size(), 1u);
    EXPECT_TRUE(std::regex_match(slow[0], std::regex(R"(The game answered the step after 1\.\d{3} s)")))
        << slow[0];
}

}  // namespace
}  // namespace sc2v
