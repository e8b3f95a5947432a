#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "options.hpp"
#include "sc2api.pb.h"

// A stand-in for the game's API, for tests and the demo: a WebSocket server at /sc2api that
// answers create, join, step, observation and replay requests, and can be told to misbehave.
// Told to, it ends its game after a number of steps with a result for each player (player 1's
// as told, player 2's the opposite); every answer carries the game's status, and a request
// outside its state is answered with an error list alone, in the game's words. Each replay it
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

// What the multiplayer traffic follows of the game: its end, and the player's leaving it.
struct MatchFlags {
    bool game_over = false;
    bool left = false;
};

// The game's side of the API. Each connection is one session; requests are answered in
// order. The game's state is the process's, whatever the connection, and moves as the
// published state table says; each change is recorded as "status NAME". The answers to each
// kind of request are separate functions, to grow with the game behaviour a test needs.
class GameSim {
public:
    explicit GameSim(SimOptions options);

    // Listens, reports the port, and serves connections until the process ends.
    boost::asio::awaitable<void> run();

    const SimOptions& options() const { return options_; }
    Recorder& recorder() { return recorder_; }

    // The answer to one decoded request: a request the game's state does not take, or one the
    // simulator was told to refuse, gets an error list alone and changes nothing.
    boost::asio::awaitable<SC2APIProtocol::Response> answer(const SC2APIProtocol::Request& request);

    // True when the connection is to be dropped instead of answering this step.
    bool step_fails();

    // True when the simulator is to answer nothing and read nothing more, from this step on.
    bool step_hangs() const;

    // The game's end and the player's leave, which the multiplayer stream tells the match server.
    const MatchFlags& match() const { return match_; }

    // How far the game has loaded: until `silent_until` it answers nothing on a connection,
    // until `ready_at` it answers the handshake with HTTP 404.
    std::chrono::steady_clock::time_point silent_until() const { return silent_until_; }
    std::chrono::steady_clock::time_point ready_at() const { return ready_at_; }

    // The replay the simulator gives: 200 KiB of every byte value, line ends and NULs included.
    static const std::string& replay_body();

private:
    boost::asio::awaitable<SC2APIProtocol::Response> answer_create(
        const SC2APIProtocol::RequestCreateGame& request);
    boost::asio::awaitable<SC2APIProtocol::Response> answer_join(
        const SC2APIProtocol::RequestJoinGame& request);
    boost::asio::awaitable<SC2APIProtocol::Response> answer_step(const SC2APIProtocol::RequestStep& request);
    SC2APIProtocol::Response answer_observation();
    SC2APIProtocol::Response answer_leave();
    // The error list of a request told to be refused, when this one is.
    std::optional<std::vector<std::string>> told_to_refuse(const SC2APIProtocol::Request& request);
    void move_to(SC2APIProtocol::Status status);

    SimOptions options_;
    Recorder recorder_;
    std::chrono::steady_clock::time_point silent_until_;
    std::chrono::steady_clock::time_point ready_at_;
    SC2APIProtocol::Status status_ = SC2APIProtocol::launched;
    std::uint32_t game_loop_ = 0;
    long steps_taken_ = 0;  // step requests the state took, refused ones included
    long steps_answered_ = 0;
    MatchFlags match_;
    int observations_after_end_ = 0;
};

}  // namespace sc2v::game_sim
