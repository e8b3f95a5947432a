#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace sc2v::game_sim {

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
};

// Reads the game's switches (-listen, -port; -dataVersion and -displaymode are taken and
// ignored) and the simulator's own. Yields the problem's text for a bad command line.
std::expected<SimOptions, std::string> parse_options(std::span<char* const> args);

// What the simulator takes, for a bad command line.
std::string usage();

}  // namespace sc2v::game_sim
