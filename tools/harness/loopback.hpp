#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "config/settings.hpp"

namespace sc2v::test {

// Settings that point every address of the relay at loopback, with the given ports.
inline SharedSettings loopback_settings(std::uint16_t tcp_tunnel_port, std::uint16_t local_game_port,
                                        std::uint16_t udp_tunnel_port, std::uint16_t bridge_port)
{
    auto settings = default_settings();
    settings.server_host = "127.0.0.1";
    settings.local_host = "127.0.0.1";
    settings.tcp_tunnel_port = tcp_tunnel_port;
    settings.local_game_port = local_game_port;
    settings.udp_tunnel_port = udp_tunnel_port;
    settings.bridge_port = bridge_port;
    return std::make_shared<const Settings>(std::move(settings));
}

}  // namespace sc2v::test
