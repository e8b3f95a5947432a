#include "config/settings.hpp"

#include "config/build_config.hpp"

namespace sc2v {

Settings default_settings()
{
    return Settings{
        .sc2_path = R"(C:\Program Files (x86)\StarCraft II)",
        .base_version = "Base75689",
        .map_name = "LeyLinesAIE_v3",
        .player_name = "Human",
        .local_host = "127.0.0.1",
        .server_host = build_config::server_host,
        .api_port = 10001,
        .local_game_port = 10004,
        .bridge_port = 10005,
        .tcp_tunnel_port = 10044,
        .udp_tunnel_port = 10055,
        .race = 4,
    };
}

std::string_view map_base_url()
{
    return build_config::map_base_url;
}

std::string_view trusted_roots_pem()
{
    return build_config::trusted_roots_pem;
}

}  // namespace sc2v
