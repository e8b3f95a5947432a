#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "misbehaviour.hpp"

namespace sc2v::match_server_sim {

// What the simulator was asked to do, from its command line; each field's option is in the
// table in options.cpp.
struct Options {
    std::string listen = "127.0.0.1";
    unsigned short tcp_port = 10044;  // 0 picks a free port
    unsigned short udp_port = 10055;  // 0 picks a free port
    std::string port_file;            // none when empty
    std::string log_file;             // none when empty
    unsigned max_seconds = 120;
    std::optional<std::chrono::milliseconds> end_after_game_over;
    TunnelPlan tcp;
    TunnelPlan udp = {
        .early_bytes = {}, .end_after = {}, .end_closes = true, .reset_after = {}, .end_after_game_over = {}};
};

// The options of the command line `args` (without the program's name), or the problem's text
// when it is not understood.
std::expected<Options, std::string> parse_options(std::span<char* const> args);

// What the simulator takes, for a bad command line.
std::string usage();

}  // namespace sc2v::match_server_sim
