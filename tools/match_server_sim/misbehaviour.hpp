#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "log.hpp"
#include "tunnel.hpp"

namespace sc2v::match_server_sim {

// How one tunnel misbehaves. Times count from the acceptance of its connection.
struct TunnelPlan {
    std::string early_bytes;  // sent right after accepting
    std::optional<std::chrono::milliseconds> end_after;
    bool end_closes = false;  // true: close right after the half-close
    std::optional<std::chrono::milliseconds> reset_after;
    // An end this long after the game's stream has said "game over" (see Tunnel), as a match
    // server ends the match once the game has.
    std::optional<std::chrono::milliseconds> end_after_game_over;
};

// Carries out the earlier of the plan's end and its reset (or the end after the game's, once it
// is due): an end half-closes the tunnel (and
// closes it too with `end_closes`), a reset closes it with an abortive close; each is logged
// as "NAME ended" or "NAME reset". Never completes by itself: the echo ends the session.
boost::asio::awaitable<void> misbehave(Tunnel& tunnel, const TunnelPlan& plan, Log& log);

}  // namespace sc2v::match_server_sim
