#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "main/interrupt.hpp"

namespace sc2v {

namespace {

// The status the system's own handler of the console's events ends a program with.
const int interrupted_status = static_cast<int>(STATUS_CONTROL_C_EXIT);

// How long the session's end is held for the clean-up: about what Windows gives a program
// before it tells the player which program holds it.
constexpr std::chrono::seconds session_end_hold{5};

// The window class of the hidden window that learns of the session's end (a test finds the
// window by it).
constexpr wchar_t session_window_class[] = L"sc2-versus session end";

// The handler that the console's events and the session's window reach while a source is
// installed, and the deliveries under way: the system calls a plain function, on a thread it
// starts for each event, which may still be running when the source goes, and so may the
// window's thread. The source's end waits for the deliveries under way to end, all but those
// held to the program's end.
std::mutex installed_mutex;
std::condition_variable calls_changed;
InterruptHandler* installed = nullptr;
int calls_under_way = 0;

// A delivery of an interrupt, counted while it lives, with the handler it delivers to (none once
// the source has gone).
class Delivery {
public:
    Delivery()
    {
        std::lock_guard lock(installed_mutex);
        handler_ = installed;
        if (handler_)
            ++calls_under_way;
    }
    ~Delivery() { end(); }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    InterruptHandler* handler() const { return handler_; }

    // Ends the delivery as the source's end counts it; the handler stays.
    void end()
    {
        if (!handler_ || ended_)
            return;
        ended_ = true;
        {
            std::lock_guard lock(installed_mutex);
            --calls_under_way;
        }
        calls_changed.notify_all();
    }

private:
    InterruptHandler* handler_ = nullptr;
    bool ended_ = false;
};

// Ctrl+C and Ctrl+Break leave the program running once handled; the other events end the
// process as soon as the handler returns (when the window closes, Windows waits about five
// seconds for it, then ends the process all the same). An event the program leaves alone goes
// on to the system's own handler, which ends the process.
BOOL WINAPI on_console_event(DWORD event)
{
    InterruptKind kind = InterruptKind::request;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            kind = InterruptKind::process_end;
            break;
        default:
            return FALSE;
    }
    Delivery delivery;
    auto* handler = delivery.handler();
    if (!handler)
        return FALSE;
    switch (handler->take(kind, interrupted_status)) {
        case InterruptAction::end_in_lobby:
        case InterruptAction::leave_to_platform:
            return FALSE;
        case InterruptAction::end_game_and_hold:
            // The hold that follows is not waited for.
            delivery.end();
            handler->hold();
            return TRUE;
        case InterruptAction::end_game:
        case InterruptAction::end_at_once:
            break;
    }
    return TRUE;
}

// The session ends: as the console window closing, but held for a while only.
void take_session_end()
{
    Delivery delivery;
    auto* handler = delivery.handler();
    if (!handler ||
        handler->take(InterruptKind::process_end, interrupted_status) != InterruptAction::end_game_and_hold)
        return;
    delivery.end();
    handler->hold(session_end_hold);
}

// The hidden window's messages. Windows asks whether the session may end, then tells that it
// ends, and ends the process once the window has answered that: the answer waits for the
// clean-up, for a while, and the session's end tells the player why meanwhile.
LRESULT CALLBACK on_session_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
        case WM_QUERYENDSESSION:
            ::ShutdownBlockReasonCreate(window,
                                        L"Stopping StarCraft II and finishing the record of the game");
            return TRUE;
        case WM_ENDSESSION:
            if (wparam)
                take_session_end();
            ::ShutdownBlockReasonDestroy(window);
            return 0;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

// Makes the hidden top-level window (a window only for messages hears nothing of the session);
// null when the system refuses it.
HWND make_session_window()
{
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = on_session_message;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = session_window_class;
    if (!::RegisterClassW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return nullptr;
    return ::CreateWindowExW(0, session_window_class, L"sc2-versus", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                             nullptr, window_class.hInstance, nullptr);
}

// The session's window, as its thread and the source share it. The first window of a process
// can take seconds to come (under Wine, while the desktop starts): nobody waits for it, and a
// source that goes before it has come leaves its thread to end with the program.
struct SessionWindow {
    std::mutex mutex;
    HWND window = nullptr;
    bool gone = false;  // the source has gone
};

// The window's thread: makes the window and runs its messages until it is destroyed.
void run_session_window(const std::shared_ptr<SessionWindow>& state)
{
    HWND window = make_session_window();
    if (!window)
        return;
    {
        std::lock_guard lock(state->mutex);
        if (state->gone) {
            ::DestroyWindow(window);
            return;
        }
        state->window = window;
    }
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

}  // namespace

// The console's handler, a plain function, and the session's window deliver to `installed`.
struct InterruptSource::Platform {
    std::shared_ptr<SessionWindow> session = std::make_shared<SessionWindow>();
    std::thread session_thread;
};

InterruptSource::InterruptSource(InterruptHandler& handler) : platform_(std::make_unique<Platform>())
{
    {
        std::lock_guard lock(installed_mutex);
        installed = &handler;
    }
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
    platform_->session_thread = std::thread(run_session_window, platform_->session);
}

InterruptSource::~InterruptSource()
{
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    {
        std::unique_lock lock(installed_mutex);
        installed = nullptr;
        calls_changed.wait(lock, [] { return calls_under_way == 0; });
    }
    bool window_made = false;
    {
        std::lock_guard lock(platform_->session->mutex);
        platform_->session->gone = true;
        if (platform_->session->window) {
            window_made = true;
            ::PostMessageW(platform_->session->window, WM_CLOSE, 0, 0);
        }
    }
    if (window_made)
        platform_->session_thread.join();
    else
        platform_->session_thread.detach();
}

}  // namespace sc2v
