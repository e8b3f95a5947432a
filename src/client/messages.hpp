#pragma once

#include <optional>
#include <string>

#include "config/settings.hpp"
#include "sc2api.pb.h"

// The game's API requests this program sends and the rendering of the answers it shows.
namespace sc2v {

// The text of the local map file's full path: the installation's "Maps" folder and the map
// name with ".SC2Map", with anything that is not valid UTF-8 replaced by U+FFFD.
std::string map_path_text(const Settings& settings);

// A request to create a two-participant game on the local map file, without real-time mode.
SC2APIProtocol::Request make_create_game_request(const Settings& settings);

// A request to join the game with the settings' race and player name, the raw and score
// interfaces, the local game port as the server port set and the bridge port as the only
// client port set.
SC2APIProtocol::Request make_join_game_request(const Settings& settings);

// A request to advance the game by one game loop.
SC2APIProtocol::Request make_step_request();

// The debug rendering shown after creating and joining, e.g.
// `ResponseCreateGame { error: Some(MissingMap), error_details: Some("no map") }`:
// absent fields are None, errors show their names (their numbers when unnamed), the details
// are quoted with quotes, backslashes and control characters escaped.
std::string render_response(const SC2APIProtocol::ResponseCreateGame& response);
std::string render_response(const SC2APIProtocol::ResponseJoinGame& response);

// What an answer that refuses says, when it carries an error: the error's name (its number,
// as "error 42", when it has none), then ": " and the details when there are some, e.g.
// `NetworkError: could not reach the other player`. Absent for an answer without an error.
std::optional<std::string> refusal(const SC2APIProtocol::ResponseCreateGame& response);
std::optional<std::string> refusal(const SC2APIProtocol::ResponseJoinGame& response);

}  // namespace sc2v
