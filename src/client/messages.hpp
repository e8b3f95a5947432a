#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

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

// A request to leave the game under way, which the other player sees as a surrender.
SC2APIProtocol::Request make_leave_game_request();

// The requests whose answers the client reads, for what the check of an answer says.
enum class Asked { create_game, join_game, step, observation, replay, leave_game };

// Whether the game's answer to `asked` is one: it fails when the answer lacks the request's
// own case, with the game's error list when it has one ("the game refused the step: Game has
// already ended; ...", the errors joined by "; ") and without it ("the game answered the join
// with no join result"). An answer that has its case passes, whatever its error list holds
// (warnings, then: see `warnings`). Allocates nothing when the answer passes.
Result<void> check_answer(const SC2APIProtocol::Response& response, Asked asked);

// The error list of `response` joined by "; ", each error as valid UTF-8; empty when it has none.
std::string joined_errors(const SC2APIProtocol::Response& response);

// How the record names the request `asked`: "the create", "the join", "the step", ...
std::string_view asked_name(Asked asked);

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
