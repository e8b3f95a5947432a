#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "config/settings.hpp"
#include "platform/console.hpp"

// The player's side of the lobby: the installation folder, the game build and the race.
// Each question blocks on `console` while it waits for an answer.
namespace sc2v {

// Where an installation may be found without asking the player: the file that keeps the
// folder the player typed last, and the game's own file that names its executable (its
// ExecuteInfo.txt). Either may be absent.
struct InstallationHints {
    std::optional<std::filesystem::path> remembered;
    std::optional<std::filesystem::path> execute_info;
};

// The program's own: `remembered_installation_file` and `game_execute_info_file`.
InstallationHints installation_hints();

// The installation folder that the game's ExecuteInfo.txt names, from its content `text`: the
// folder three levels above the executable of its line "executable = {path}" (the file may end
// with a NUL, and its lines with "\r"; either separator, "\\" or "/"), as UTF-8 text. Nothing
// when no such line names a path that deep, or the text is not UTF-8.
std::optional<std::string> installation_from_execute_info(std::string_view text);

// Yields `configured` when it is an installation: a path that holds a "Versions" folder.
// Otherwise the first installation of `hints`: the folder remembered, then the one the game's
// ExecuteInfo.txt names, after "StarCraft II found at {}"; one that is not an installation is
// passed over, and noted on `console` for the record. Without one, says why `configured` is
// not ("Configured SC2 path does not exist: {}", or "Not a StarCraft II installation (no
// Versions folder): {}") and asks the player for the installation folder until the answer
// names an installation, saying the same of each answer that does not, and yields that path as
// typed; that folder, made absolute, is remembered in `hints.remembered`, whole or not at all
// (a failure only noted). Fails when the console cannot be flushed or read, or when input has
// ended.
Result<std::filesystem::path> resolve_sc2_path(Console& console, const std::filesystem::path& configured,
                                               const InstallationHints& hints);

// The game build that the installation lacks: `version` is the settings' `base_version`.
// `game_file` is its executable when the build's folder is there without it (what an antivirus
// program's quarantine leaves); nothing when the build's folder is missing.
struct MissingGameBuild {
    std::string version;
    std::optional<std::filesystem::path> game_file;
};

// Nothing when the game build's executable exists; otherwise the build that is missing,
// which ends the program (its entry tells the player). Prints nothing; a missing build is
// noted on `console` for the record of the last game, with the "Versions" folder checked and
// what it holds, or the missing executable and what its folder holds.
std::optional<MissingGameBuild> check_game_version(ConsoleOutput& console, const Settings& settings);

// What the player is told of `missing`: "StarCraft II version {} not found. Watch any replay
// from Botvale to get it.\n", or "StarCraft II's game file is missing: {path} (an antivirus
// program may have quarantined it)\n".
std::string missing_build_message(const MissingGameBuild& missing);

// How the record's summary tells the end of a run at `missing`: "StarCraft II version {} not
// found", or "StarCraft II's game file is missing: {path}".
std::string missing_build_ending(const MissingGameBuild& missing);

// Shows the race menu until the player answers 1 to 4, and stores the choice in `race`.
// Fails when the console cannot be flushed or read, or when input has ended.
Result<void> select_race(Console& console, Settings& settings);

}  // namespace sc2v
