#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sc2v::game_sim {

// The requests the simulator refuses, whatever its state: with an error list alone, its state
// unchanged. `steps` counts the step requests the game takes in its state, from 1.
struct Refusals {
    bool create = false;
    bool join = false;
    std::vector<long> steps;
};

// What the simulator was asked to do, from its command line; each field's option is in the
// table in options.cpp.
struct SimOptions {
    std::string listen = "127.0.0.1";
    std::uint16_t port = 0;  // 0 picks a free port
    std::optional<std::string> port_file;
    std::optional<std::string> record_file;  // see Recorder
    std::string before_response;             // "ping", "pong", "text" or none
    bool close_instead = false;
    bool end_abruptly = false;
    bool end_on_join = false;
    bool end_after_ping = false;
    bool undecodable = false;
    std::optional<int> create_error;
    std::optional<int> join_error;
    std::optional<std::string> error_details;
    bool join_no_case = false;
    int slow_step_ms = 0;
    int start_delay_ms = 0;
    std::optional<long> fail_after_steps;
    bool multiplayer = false;  // see multiplayer.hpp
    std::optional<int> multiplayer_rounds;
    int join_wait_ms = 15000;  // how long the join waits for the multiplayer exchanges
    // A game that does not come up: it exits with this status before it listens.
    std::optional<int> exit_at_start;
    // The game's end, its result, the observation and the replay: see GameSim.
    std::optional<long> end_after_steps;
    std::string result = "victory";  // for player 1: "victory", "defeat" or "tie"
    bool result_late = false;
    std::string replay = "ok";  // "ok", "error" or "hang"
    std::optional<long> hang_from_step;
    // Requests refused by an error list alone, and the words of it (one error each; a realistic
    // default for each request when none is given).
    Refusals refuse;
    std::vector<std::string> refusal;
    // A game that has just been started, for tests that only step: in a game from the start.
    bool in_game = false;
    // A game that is still loading, from the simulator's start: connections accepted and nothing
    // answered, not even the WebSocket handshake, for `silent_for_s` seconds; then the handshake
    // answered with HTTP 404 until `not_ready_for_s` seconds have passed.
    int silent_for_s = 0;
    int not_ready_for_s = 0;
};

// Reads the game's switches (-listen, -port; -dataVersion and -displaymode are taken and
// ignored) and the simulator's own. Yields the problem's text for a bad command line.
std::expected<SimOptions, std::string> parse_options(std::span<char* const> args);

// What the simulator takes, for a bad command line.
std::string usage();

}  // namespace sc2v::game_sim
