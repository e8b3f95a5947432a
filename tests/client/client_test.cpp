#include "client/sc2_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "client/messages.hpp"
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
         {}},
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
        SimProcess sim(c.switches);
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
    SimProcess sim;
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
    SimProcess sim({"--fail-after-steps", "2"});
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

}  // namespace
}  // namespace sc2v
