#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "sc2api.pb.h"

// A stand-in for the game's API, for tests and the demo: a WebSocket server at /sc2api that
// answers create, join and step, and can be told to misbehave.
namespace sc2v::sim {

// What the simulator was asked to do, from its command line.
struct SimOptions {
    std::string listen = "127.0.0.1";          // -listen ADDR
    std::uint16_t port = 0;                    // -port N; 0 picks a free port
    std::optional<std::string> port_file;      // --port-file FILE: the bound port, written once listening
    std::optional<std::string> record_file;    // --record FILE: one line per frame received (see Recorder)
    std::string before_response;               // --before-response ping|pong|text: sent before each answer
    bool close_instead = false;                // --close-instead: answer every request with a close message
    bool end_abruptly = false;                 // --end-abruptly: drop the TCP connection on every request
    bool end_on_join = false;                  // --end-on-join: drop the TCP connection on the join request
    bool end_after_ping = false;               // --end-after-ping: answer every request with a ping, then drop the connection
    bool undecodable = false;                  // --undecodable: answer with bytes that are no Response
    std::optional<int> create_error;           // --create-error N: error number of ResponseCreateGame
    std::optional<int> join_error;             // --join-error N: error number of ResponseJoinGame
    std::optional<std::string> error_details;  // --error-details TEXT: with either error
    bool join_no_case = false;                 // --join-no-case: answer the join without its case
    int slow_step_ms = 0;                      // --slow-step-ms N: delay before answering a step
    int start_delay_ms = 0;                    // --start-delay-ms N: wait before listening
    std::optional<long> fail_after_steps;      // --fail-after-steps N: drop the connection on step N+1
    bool multiplayer = false;                  // --multiplayer: take the join's multiplayer traffic (see multiplayer.hpp)
    std::optional<int> multiplayer_rounds;     // --multiplayer-rounds N: send only N rounds after the join, then be quiet
};

// Parses the game's switches (-listen, -port; -dataVersion and -displaymode are taken and
// ignored) and the simulator's own. Yields the problem's text for a bad command line.
std::optional<SimOptions> parse_options(std::span<char* const> args, std::string& problem);

// Writes what the simulator received, one line per frame, flushed at once:
// "request HEX" for a binary message, "pong HEX" for a pong, "close none" or "close CODE"
// for a close message (none when it carries no status code).
class Recorder {
public:
    explicit Recorder(const std::optional<std::string>& path);
    void line(std::string_view kind, std::string_view payload_or_text, bool as_hex);

private:
    std::optional<std::ofstream> out_;
};

// The game's side of the API. Each connection is one session; requests are answered in
// order. The answers to each kind of request are separate functions, to grow with the game
// behaviour a test needs.
class GameSim {
public:
    explicit GameSim(SimOptions options);

    // Listens, reports the port, and serves connections until the process ends.
    boost::asio::awaitable<void> run();

    const SimOptions& options() const { return options_; }
    Recorder& recorder() { return recorder_; }

    // The answer to one decoded request.
    boost::asio::awaitable<SC2APIProtocol::Response> answer(const SC2APIProtocol::Request& request);
    boost::asio::awaitable<SC2APIProtocol::Response> answer_create(
        const SC2APIProtocol::RequestCreateGame& request);
    boost::asio::awaitable<SC2APIProtocol::Response> answer_join(
        const SC2APIProtocol::RequestJoinGame& request);
    boost::asio::awaitable<SC2APIProtocol::Response> answer_step(const SC2APIProtocol::RequestStep& request);

    // True when the connection is to be dropped instead of answering this step.
    bool step_fails();

private:
    SimOptions options_;
    Recorder recorder_;
    std::uint32_t game_loop_ = 0;
    long steps_answered_ = 0;
};

}  // namespace sc2v::sim
