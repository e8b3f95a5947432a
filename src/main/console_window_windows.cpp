#include "main/console_window.hpp"

#include <windows.h>

#include <vector>

namespace sc2v {

namespace {

bool is_console(DWORD stream)
{
    HANDLE handle = ::GetStdHandle(stream);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// The processes on the program's console; empty when it has none.
std::vector<std::uint32_t> console_processes()
{
    std::vector<DWORD> ids(4);
    for (;;) {
        DWORD count = ::GetConsoleProcessList(ids.data(), static_cast<DWORD>(ids.size()));
        if (count <= ids.size()) {
            ids.resize(count);
            return {ids.begin(), ids.end()};
        }
        ids.resize(count);  // more processes joined than there was room for: ask again
    }
}

}  // namespace

bool console_window_to_hold()
{
    bool streams =
        is_console(STD_INPUT_HANDLE) && is_console(STD_OUTPUT_HANDLE) && is_console(STD_ERROR_HANDLE);
    if (!window_closes_with_program(console_processes(), ::GetCurrentProcessId(), streams))
        return false;
    // Lines typed into the window during the game would end the wait before the player has
    // read anything.
    ::FlushConsoleInputBuffer(::GetStdHandle(STD_INPUT_HANDLE));
    return true;
}

}  // namespace sc2v
