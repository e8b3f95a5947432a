#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "main/interrupt.hpp"

namespace sc2v {

namespace {

// The interrupt that the handler raises while it is installed, and the handler's calls under
// way. The handler runs on a thread of its own, which the system starts for each event, and
// may still be running when the handler is removed: the removal waits for the calls that raise
// the interrupt (which posts into the runtime) to end, all but those held to the program's end.
std::mutex installed_mutex;
std::condition_variable calls_changed;
std::shared_ptr<Interrupt> installed;
int calls_under_way = 0;

// A call of the handler, counted while it lives, with the interrupt it raises (none once the
// handler has been removed).
class HandlerCall {
public:
    HandlerCall()
    {
        std::lock_guard lock(installed_mutex);
        interrupt_ = installed;
        if (interrupt_)
            ++calls_under_way;
    }
    ~HandlerCall() { end(); }
    HandlerCall(const HandlerCall&) = delete;
    HandlerCall& operator=(const HandlerCall&) = delete;

    Interrupt* interrupt() const { return interrupt_.get(); }

    // Ends the call as the removal counts it; the interrupt stays.
    void end()
    {
        if (!interrupt_ || ended_)
            return;
        ended_ = true;
        {
            std::lock_guard lock(installed_mutex);
            --calls_under_way;
        }
        calls_changed.notify_all();
    }

private:
    std::shared_ptr<Interrupt> interrupt_;
    bool ended_ = false;
};

// Ctrl+C and Ctrl+Break leave the program running once handled; the other events end the
// process as soon as the handler returns (when the window closes, Windows waits about five
// seconds for it, then ends the process all the same).
BOOL WINAPI on_console_event(DWORD event)
{
    bool ends_process =
        event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !ends_process)
        return FALSE;
    HandlerCall call;
    auto* interrupt = call.interrupt();
    if (!interrupt)
        return FALSE;
    if (!ends_process) {
        take_interrupt(*interrupt, AfterInterrupt::carry_on);
        return TRUE;
    }
    // Raised within the call; the hold that follows is not waited for.
    interrupt->raise();
    call.end();
    take_interrupt(*interrupt, AfterInterrupt::end_process);
    return TRUE;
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
        std::unique_lock lock(installed_mutex);
        installed.reset();
        calls_changed.wait(lock, [] { return calls_under_way == 0; });
    }
    delete platform;
}

}  // namespace sc2v
