#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "client/messages.hpp"
#include "runtime/use_tuple.hpp"
#include "support/coro.hpp"
#include "support/coro_test.hpp"
#include "support/sim_process.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace sc2v {
namespace {

using Ws = websocket::stream<beast::tcp_stream>;

// What one attempt to open the API met: "open", "no answer" within its bound, "HTTP 404" (any
// other refusal by its status), or the error's text.
asio::awaitable<std::string> open(Ws& ws, std::uint16_t port, std::chrono::steady_clock::duration bound)
{
    auto& socket = beast::get_lowest_layer(ws);
    socket.expires_after(bound);
    tcp::endpoint api(asio::ip::make_address_v4("127.0.0.1"), port);
    if (auto [ec] = co_await socket.async_connect(api, use_tuple); ec)
        co_return ec.message();
    websocket::response_type answer;
    auto host = "127.0.0.1:" + std::to_string(port);
    auto [ec] = co_await ws.async_handshake(answer, host, "/sc2api", use_tuple);
    socket.expires_never();
    if (ec == beast::error::timeout)
        co_return "no answer";
    if (ec == websocket::error::upgrade_declined)
        co_return "HTTP " + std::to_string(answer.result_int());
    if (ec)
        co_return ec.message();
    ws.binary(true);
    co_return "open";
}

// The game's answer as the table below writes it: its case (or "none"), its status, and its
// errors after a colon.
std::string summary(const SC2APIProtocol::Response& response)
{
    std::string text;
    switch (response.response_case()) {
        case SC2APIProtocol::Response::kCreateGame:
            text = "create_game";
            break;
        case SC2APIProtocol::Response::kJoinGame:
            text = "join_game";
            break;
        case SC2APIProtocol::Response::kLeaveGame:
            text = "leave_game";
            break;
        case SC2APIProtocol::Response::kObservation:
            text = "observation";
            break;
        case SC2APIProtocol::Response::kStep:
            text = "step " + std::to_string(response.step().simulation_loop());
            break;
        case SC2APIProtocol::Response::kSaveReplay:
            text = "save_replay";
            break;
        default:
            text = "none";
    }
    text += response.has_status() ? " " + SC2APIProtocol::Status_Name(response.status()) : " no status";
    for (int i = 0; i < response.error_size(); ++i)
        text += (i == 0 ? ": " : "; ") + response.error(i);
    return text;
}

// The requests of the table, by name.
SC2APIProtocol::Request request_named(const std::string& name, std::uint16_t port)
{
    auto shared = test::settings_for(port);
    const Settings& settings = *shared;
    SC2APIProtocol::Request request;
    if (name == "create")
        request = make_create_game_request(settings);
    else if (name == "join")
        request = make_join_game_request(settings);
    else if (name == "join without ports") {
        request = make_join_game_request(settings);
        request.mutable_join_game()->clear_server_ports();
        request.mutable_join_game()->clear_client_ports();
    } else if (name == "step")
        request = make_step_request();
    else if (name == "observation")
        request.mutable_observation();
    else if (name == "replay")
        request.mutable_save_replay();
    else if (name == "leave")
        request.mutable_leave_game();
    else
        ADD_FAILURE() << "no request " << name;
    return request;
}

// Sends each request in turn and yields the summary of each answer.
asio::awaitable<std::vector<std::string>> exchange_all(Ws& ws, std::uint16_t port,
                                                       std::vector<std::string> requests)
{
    std::vector<std::string> answers;
    for (const auto& name : requests) {
        auto encoded = request_named(name, port).SerializeAsString();
        auto [write_error, written] = co_await ws.async_write(asio::buffer(encoded), use_tuple);
        beast::flat_buffer buffer;
        auto [read_error, read] = co_await ws.async_read(buffer, use_tuple);
        if (write_error || read_error) {
            answers.push_back((write_error ? write_error : read_error).message());
            break;
        }
        SC2APIProtocol::Response response;
        if (!response.ParseFromString(beast::buffers_to_string(buffer.data())))
            answers.push_back("undecodable");
        else
            answers.push_back(summary(response));
    }
    co_return answers;
}

// Tries to open the API, each attempt bounded at half a second, until one opens it (40 at most);
// yields what the attempts met, each kind once in a row.
asio::awaitable<std::vector<std::string>> attempts_until_open(std::uint16_t port)
{
    auto executor = co_await asio::this_coro::executor;
    std::vector<std::string> met;
    for (int attempt = 0; attempt < 40 && (met.empty() || met.back() != "open"); ++attempt) {
        Ws ws(executor);
        auto outcome = co_await open(ws, port, 500ms);
        if (met.empty() || met.back() != outcome)
            met.push_back(outcome);
        if (outcome != "open")
            co_await test::pause(100ms);
    }
    co_return met;
}

class GameSimTest : public test::CoroTest {};

// Every answer carries the game's status, which moves as the game's state table says; a request
// outside its states, or one the simulator is told to refuse, is answered with an error list
// alone and leaves the state as it was.
TEST_F(GameSimTest, AnswersFollowTheGamesStateTable)
{
    struct Case {
        const char* what;
        std::vector<std::string> switches;
        std::vector<std::pair<std::string, std::string>> exchanges;  // request, answer
    };
    const Case cases[] = {
        {"a game played and left",
         {},
         {{"create", "create_game init_game"},
          {"join", "join_game in_game"},
          {"step", "step 1 in_game"},
          {"observation", "observation in_game"},
          {"replay", "save_replay in_game"},
          {"leave", "leave_game launched"},
          {"step", "none launched: Not in a game"},
          {"replay", "none launched: Not in a game"},
          {"leave", "none launched: Not in a game"}}},
        {"before a game",
         {},
         {{"step", "none launched: Not in a game"},
          {"observation", "none launched: A game has not been started yet"},
          {"replay", "none launched: Not in a game"},
          {"leave", "none launched: Not in a game"},
          {"join without ports",
           "none launched: Must first start a game with CreateGame or specify ports to join another "
           "client's game"},
          {"create", "create_game init_game"},
          {"create", "none init_game: Already in the process of starting a game"},
          {"step", "none init_game: Not in a game"},
          {"join", "join_game in_game"},
          {"join", "none in_game: Already in a game"}}},
        {"a game that ends on its second step",
         {"--end-after-steps", "2"},
         {{"create", "create_game init_game"},
          {"join", "join_game in_game"},
          {"step", "step 1 in_game"},
          {"step", "step 2 ended"},
          {"step", "none ended: Game has already ended"},
          {"leave", "none ended: Game has already ended"},
          {"observation", "observation ended"},
          {"replay", "save_replay ended"}}},
        {"a create that fails", {"--create-error", "1"}, {{"create", "create_game launched"}}},
        {"a join that fails",
         {"--join-error", "12"},
         {{"create", "create_game init_game"}, {"join", "join_game init_game"}}},
        {"told to refuse the create",
         {"--refuse", "create"},
         {{"create", "none launched: Already in the process of starting a game"}}},
        {"told to refuse the join",
         {"--refuse", "join"},
         {{"create", "create_game init_game"},
          {"join",
           "none init_game: Must first start a game with CreateGame or specify ports to join another "
           "client's game"}}},
        {"told to refuse the second and third steps, in words of its own",
         {"--refuse", "step2", "--refuse", "step3", "--refusal", "one", "--refusal", "two"},
         {{"create", "create_game init_game"},
          {"join", "join_game in_game"},
          {"step", "step 1 in_game"},
          {"step", "none in_game: one; two"},
          {"step", "none in_game: one; two"},
          {"step", "step 2 in_game"}}},
        {"in a game from the start", {"--in-game"}, {{"step", "step 1 in_game"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::SimProcess sim(c.switches);
        Ws ws(ctx_);
        ASSERT_EQ(run(open(ws, sim.port(), 10s)), "open");
        std::vector<std::string> requests, expected;
        for (const auto& [request, answer] : c.exchanges) {
            requests.push_back(request);
            expected.push_back(std::string(request).append(" -> ").append(answer));
        }
        auto answers = run(exchange_all(ws, sim.port(), requests));
        for (std::size_t i = 0; i < answers.size() && i < requests.size(); ++i)
            answers[i] = requests[i] + " -> " + answers[i];
        EXPECT_EQ(answers, expected);
    }
}

// A game that is still loading takes connections and never answers them, then answers the
// handshake with HTTP 404, then opens its API: each attempt meets one of these, in this order.
TEST_F(GameSimTest, ALoadingGameIsSilentThenNotReadyThenOpen)
{
    test::SimProcess sim({"--silent-for", "1", "--not-ready-for", "3"});
    auto met = run(attempts_until_open(sim.port()), 30s);
    EXPECT_EQ(met, (std::vector<std::string>{"no answer", "HTTP 404", "open"}));
}

}  // namespace
}  // namespace sc2v
