#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Where the program keeps what outlives a run, as the platform has it: state_folder_posix.cpp
// or state_folder_windows.cpp.
namespace sc2v {

// The program's own folder for its state: on Windows %LOCALAPPDATA%\sc2-versus (the
// environment's, or the known folder when the environment names none); elsewhere
// $XDG_STATE_HOME/sc2-versus, or ~/.local/state/sc2-versus when XDG_STATE_HOME is unset or
// not absolute. Absent when the platform names no such folder. It may not exist yet.
std::optional<std::filesystem::path> state_folder();

// Where the program saves the replays of its games: on Windows the player's Documents folder
// (the shell's known folder, which follows a redirection elsewhere) under
// StarCraft II\Replays\sc2-versus; elsewhere $XDG_DATA_HOME/sc2-versus/replays, or
// ~/.local/share/sc2-versus/replays when XDG_DATA_HOME is unset or not absolute. Absent when the
// platform names no such folder. It may not exist yet.
std::optional<std::filesystem::path> replay_folder();

// The file in the state folder that keeps the installation folder the player typed last:
// "installation-folder.txt". Absent without a state folder.
inline std::optional<std::filesystem::path> remembered_installation_file()
{
    auto folder = state_folder();
    if (!folder)
        return std::nullopt;
    return *folder / "installation-folder.txt";
}

// The file the game writes at each start that names its executable: on Windows the player's
// Documents folder (the shell's known folder) under StarCraft II\ExecuteInfo.txt; absent
// elsewhere, where the game writes none.
std::optional<std::filesystem::path> game_execute_info_file();

// The line end of the text files the program writes for people to read: on Windows "\r\n",
// which every editor there shows as lines; elsewhere "\n".
extern const std::string_view text_line_end;

}  // namespace sc2v
