#include "options.hpp"

#include <vector>

#include "sim_common/options.hpp"

namespace sc2v::match_server_sim {

namespace {

using sim_common::milliseconds;
using sim_common::number;
using sim_common::text;

// The simulator's options, each with where its value goes in `o`.
std::vector<sim_common::Option> options_of(Options& o)
{
    return {
        {"--listen", "ADDR", text(o.listen), "the address to listen on"},
        {"--tcp-port", "N", number(o.tcp_port), "the TCP tunnel's port"},
        {"--udp-port", "N", number(o.udp_port), "the UDP tunnel's port"},
        {"--port-file", "FILE", text(o.port_file), "write the bound ports to FILE too"},
        {"--early-bytes", "TEXT", text(o.tcp.early_bytes), "send TEXT on the TCP tunnel once it is accepted"},
        {"--end-tcp-after-ms", "N", milliseconds(o.tcp.end_after), "end the TCP tunnel after N ms"},
        {"--end-udp-after-ms", "N", milliseconds(o.udp.end_after), "end the UDP tunnel after N ms"},
        {"--reset-tcp-after-ms", "N", milliseconds(o.tcp.reset_after), "reset the TCP tunnel after N ms"},
        {"--reset-udp-after-ms", "N", milliseconds(o.udp.reset_after), "reset the UDP tunnel after N ms"},
        {"--end-after-game-over-ms", "N", milliseconds(o.end_after_game_over),
         "end both tunnels N ms after the game's stream says \"game over\""},
        {"--log", "FILE", text(o.log_file), "write a line to FILE for each event"},
        {"--max-seconds", "N", number(o.max_seconds), "give up after N seconds, with exit status 2"},
    };
}

constexpr std::string_view notes =
    "Ports may be 0; the bound ports are printed as \"ports TCP UDP\" and written to the port file.\n"
    "Times count from the acceptance of the tunnel's connection. Ending the TCP tunnel half-closes\n"
    "it and closes it once the client has ended its side; ending the UDP tunnel half-closes and\n"
    "closes it at once; a reset closes with an abortive close.\n";

}  // namespace

std::expected<Options, std::string> parse_options(std::span<char* const> args)
{
    return sim_common::parse_options(options_of, args);
}

std::string usage()
{
    return sim_common::usage("sc2-match-server-sim", options_of, notes);
}

}  // namespace sc2v::match_server_sim
