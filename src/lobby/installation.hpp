#pragma once

#include <filesystem>

#include "common/error.hpp"
#include "config/settings.hpp"

// The player's side of the lobby: the installation folder, the game build and the race.
// Each operation blocks on the console while it waits for an answer.
namespace sc2v {

// Yields `configured` when it exists; otherwise asks the player for the installation
// folder until the answer names an existing path, and yields that path as typed.
// Fails when the console cannot be flushed or read, or when input has ended.
Result<std::filesystem::path> resolve_sc2_path(const std::filesystem::path& configured);

// Returns when the game build's executable exists; otherwise prints which build is
// missing and ends the process with exit status 1.
void check_game_version(const Settings& settings);

// Shows the race menu until the player answers 1 to 4, and stores the choice in `race`.
// Fails when the console cannot be flushed or read, or when input has ended.
Result<void> select_race(Settings& settings);

}  // namespace sc2v
