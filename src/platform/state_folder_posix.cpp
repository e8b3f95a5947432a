#include <cstdlib>

#include "platform/state_folder.hpp"

namespace sc2v {

std::optional<std::filesystem::path> state_folder()
{
    // A relative XDG_STATE_HOME is to be ignored, as the XDG base directories have it.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return std::filesystem::path(state) / "sc2-versus";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::filesystem::path(home) / ".local" / "state" / "sc2-versus";
    return std::nullopt;
}

std::optional<std::filesystem::path> replay_folder()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return std::filesystem::path(data) / "sc2-versus" / "replays";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::filesystem::path(home) / ".local" / "share" / "sc2-versus" / "replays";
    return std::nullopt;
}

std::optional<std::filesystem::path> game_execute_info_file()
{
    return std::nullopt;
}

const std::string_view text_line_end = "\n";

}  // namespace sc2v
