#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "options.hpp"
#include "sc2api.pb.h"

// A stand-in for the game's API, for tests and the demo: a WebSocket server at /sc2api that
// answers create, join, step, observation and replay requests, and can be told to misbehave.
// Told to, it ends its game after a number of steps with a result for each player (player 1's
// as told, player 2's the opposite); every answer carries the game's status. Each replay it
// sends is recorded as "replay-sent HEX".
namespace sc2v::game_sim {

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

    // True when the connection is to be dropped instead of answering this step.
    bool step_fails();

    // True when the simulator is to answer nothing and read nothing more, from this step on.
    bool step_hangs() const;

    // True once the game has ended; the multiplayer stream then tells the match server.
    const bool& game_over() const { return game_over_; }

    // The replay the simulator gives: 200 KiB of every byte value, line ends and NULs included.
    static const std::string& replay_body();

private:
    boost::asio::awaitable<SC2APIProtocol::Response> answer_create(
        const SC2APIProtocol::RequestCreateGame& request);
    boost::asio::awaitable<SC2APIProtocol::Response> answer_join(
        const SC2APIProtocol::RequestJoinGame& request);
    boost::asio::awaitable<SC2APIProtocol::Response> answer_step(const SC2APIProtocol::RequestStep& request);
    SC2APIProtocol::Response answer_observation();
    SC2APIProtocol::Status status() const;

    SimOptions options_;
    Recorder recorder_;
    std::uint32_t game_loop_ = 0;
    long steps_answered_ = 0;
    bool game_over_ = false;
    int observations_after_end_ = 0;
};

}  // namespace sc2v::game_sim
