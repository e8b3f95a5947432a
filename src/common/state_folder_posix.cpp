#include <cstdlib>

#include "common/state_folder.hpp"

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

const std::string_view text_line_end = "\n";

}  // namespace sc2v
