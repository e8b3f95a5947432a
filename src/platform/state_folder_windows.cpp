#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "platform/state_folder.hpp"

namespace sc2v {

namespace {

// The environment's %LOCALAPPDATA%, when it names an absolute folder.
std::optional<std::filesystem::path> local_app_data_variable()
{
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        DWORD length =
            ::GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), static_cast<DWORD>(value.size()));
        if (length == 0)
            return std::nullopt;
        if (length < value.size()) {
            value.resize(length);
            break;
        }
        value.resize(length);  // the length with the terminating NUL: room for all of it
    }
    std::filesystem::path folder(value);
    if (!folder.is_absolute())
        return std::nullopt;
    return folder;
}

// The user's folder `id`, as the shell knows it.
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id)
{
    PWSTR known = nullptr;
    std::optional<std::filesystem::path> folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &known)))
        folder.emplace(known);
    ::CoTaskMemFree(known);  // whether the call succeeded or not
    return folder;
}

}  // namespace

std::optional<std::filesystem::path> state_folder()
{
    // The environment first: in a player's session it names the known folder, and whoever
    // starts the program (the tests, say) can point it elsewhere.
    auto local = local_app_data_variable();
    if (!local)
        local = known_folder(FOLDERID_LocalAppData);
    if (!local)
        return std::nullopt;
    return *local / "sc2-versus";
}

std::optional<std::filesystem::path> replay_folder()
{
    auto documents = known_folder(FOLDERID_Documents);
    if (!documents)
        return std::nullopt;
    return *documents / "StarCraft II" / "Replays" / "sc2-versus";
}

std::optional<std::filesystem::path> game_execute_info_file()
{
    auto documents = known_folder(FOLDERID_Documents);
    if (!documents)
        return std::nullopt;
    return *documents / "StarCraft II" / "ExecuteInfo.txt";
}

const std::string_view text_line_end = "\r\n";

}  // namespace sc2v
