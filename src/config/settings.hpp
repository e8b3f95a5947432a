#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace sc2v {

// The one configuration record. Every value is built in; only the installation folder
// and the race change, in the lobby, before the record is frozen and shared.
struct Settings {
    std::filesystem::path sc2_path;  // StarCraft II installation folder
    std::string base_version;        // game-build folder under "Versions"
    std::string map_name;            // map name, without ".SC2Map"
    std::string player_name;         // the local player's name in the game
    std::string local_host;          // where the game's API listens and its game traffic is reached
    std::string server_host;         // the match server, far end of both tunnels
    std::uint16_t api_port;          // the game's API
    std::uint16_t local_game_port;   // the local game's game port (server side of the game)
    std::uint16_t bridge_port;       // the local UDP port of the bridge (client side of the game)
    std::uint16_t tcp_tunnel_port;   // the match server's TCP tunnel
    std::uint16_t udp_tunnel_port;   // the match server's UDP tunnel
    std::uint8_t race;               // a StarCraft II API Race value: 1 Terran, 2 Zerg, 3 Protoss, 4 Random
};

// The settings once the lobby is over: read-only, shared by reference count.
using SharedSettings = std::shared_ptr<const Settings>;

// A new record holding the built-in values.
Settings default_settings();

// The match server's HTTPS base address for maps, without a trailing slash.
std::string_view map_base_url();

// The built-in list of trusted root certificates, as a PEM bundle.
std::string_view trusted_roots_pem();

}  // namespace sc2v
