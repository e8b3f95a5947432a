#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "game_sim.hpp"

namespace sc2v::game_sim {

// The game's multiplayer side, started by a join request that names the ports. It listens on
// `host`:`game_port` for the one TCP connection of the multiplayer stream, sends a greeting
// on it and waits for the first bytes back; meanwhile it sends a datagram from `host` to
// `host`:`bridge_port` every 100 ms until one comes back. Completes once both exchanges are
// done, or after `bound` with whatever was done, so that the join can be answered. Then
// it keeps the traffic going in the background: a datagram and a few stream bytes every
// 100 ms (only `rounds` of them, when given, after which it only receives, so that the
// traffic comes to rest); once the game is over, the stream says "game over\n" to the match
// server, as the game tells the other side of its end; once the player has left, it says so too
// if it had not, and then sends nothing more and half-closes the stream, as a game that has left
// the match; the stream is half-closed once its peer has ended it too. What arrives
// is recorded as "multiplayer-tcp-received HEX" and "multiplayer-udp-received HEX", the rest
// of what happens as "multiplayer TEXT".
boost::asio::awaitable<void> join_multiplayer(std::string host, std::uint16_t game_port,
                                              std::uint16_t bridge_port, std::optional<int> rounds,
                                              std::chrono::milliseconds bound, Recorder& recorder,
                                              const MatchFlags& match);

}  // namespace sc2v::game_sim
