#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "runtime/io.hpp"

namespace sc2v::match_server_sim {

// What a tunnel's connection is doing; shared by its echo and its misbehaviour, which run on
// the one thread.
struct Tunnel {
    Tunnel(std::string tunnel_name, TcpSocket connection)
        : name(std::move(tunnel_name)), socket(std::move(connection))
    {
    }

    std::string name;  // "tcp" or "udp", the first word of its log lines
    TcpSocket socket;
    bool sending_ended = false;  // the server has half-closed its side
    std::size_t received = 0;
    std::size_t sent = 0;
    // Set once the game's stream has said "game over"; shared by both tunnels.
    bool* game_over = nullptr;
    std::string tail;  // the stream's last bytes, where "game over" may begin
};

}  // namespace sc2v::match_server_sim
