#include <windows.h>

#include <mutex>

#include "main/interrupt.hpp"

namespace sc2v {

namespace {

// The interrupt that the handler raises while it is installed. The handler runs on a thread
// of its own, which the system starts for each event: it takes its own share, so that the
// interrupt outlives a call that comes as the handler is being removed.
std::mutex installed_mutex;
std::shared_ptr<Interrupt> installed;

std::shared_ptr<Interrupt> installed_interrupt()
{
    std::lock_guard lock(installed_mutex);
    return installed;
}

// Ctrl+C and Ctrl+Break leave the program running once handled; the other events end the
// process as soon as the handler returns (when the window closes, Windows waits about five
// seconds for it, then ends the process all the same).
BOOL WINAPI on_console_event(DWORD event)
{
    auto interrupt = installed_interrupt();
    if (!interrupt)
        return FALSE;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            take_interrupt(*interrupt, AfterInterrupt::carry_on);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            take_interrupt(*interrupt, AfterInterrupt::end_process);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

// Nothing to keep: the handler is a plain function, and what it raises is `installed`.
struct InterruptHandler::Platform {};

std::unique_ptr<InterruptHandler::Platform, InterruptHandler::Remove> InterruptHandler::install(
    const std::shared_ptr<Interrupt>& interrupt, const boost::asio::any_io_executor&)
{
    {
        std::lock_guard lock(installed_mutex);
        installed = interrupt;
    }
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
    return std::unique_ptr<Platform, Remove>(new Platform);
}

void InterruptHandler::Remove::operator()(Platform* platform) const
{
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    {
        std::lock_guard lock(installed_mutex);
        installed.reset();
    }
    delete platform;
}

}  // namespace sc2v
