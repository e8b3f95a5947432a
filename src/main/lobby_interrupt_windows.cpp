#include <windows.h>

#include <atomic>

#include "main/lobby_interrupt.hpp"

namespace sc2v {

namespace {

// The console whose record the handler finishes, while the handler is installed: the system
// calls a plain function, which finds it here.
std::atomic<ProgramConsole*> lobby_console{nullptr};

// The system runs the handler on a thread of its own for each event. The handler finishes the
// record and leaves the event to the next handler, the system's own, which ends the process as
// it would have without this one, with STATUS_CONTROL_C_EXIT.
BOOL WINAPI on_console_event_in_lobby(DWORD event)
{
    auto* console = lobby_console.load();
    if (console == nullptr)
        return FALSE;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            finish_record_at_interrupt(*console, static_cast<int>(STATUS_CONTROL_C_EXIT));
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

// Nothing to keep: the handler is a plain function, and the console it finishes is `lobby_console`.
struct LobbyInterrupt::Platform {};

std::unique_ptr<LobbyInterrupt::Platform, LobbyInterrupt::Remove> LobbyInterrupt::install(
    const boost::asio::any_io_executor&, ProgramConsole& console)
{
    lobby_console.store(&console);
    ::SetConsoleCtrlHandler(on_console_event_in_lobby, TRUE);
    return std::unique_ptr<Platform, Remove>(new Platform);
}

void LobbyInterrupt::Remove::operator()(Platform* platform) const
{
    ::SetConsoleCtrlHandler(on_console_event_in_lobby, FALSE);
    lobby_console.store(nullptr);
    delete platform;
}

}  // namespace sc2v
