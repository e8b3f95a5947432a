#include "platform/game_tuning.hpp"

#include <windows.h>

#include <mmsystem.h>

#include <cstdio>
#include <string>

#include "platform/wide_text.hpp"

// Asio's timers on Windows all wait on one waitable timer of its scheduler, made without the
// high-resolution flag: such a timer wakes on the system's clock tick, which only the process's
// resolution request (timeBeginPeriod) makes finer. A high-resolution timer of the program's own
// would serve the pause alone, and only by taking it out of Asio's timers.
namespace sc2v {

namespace {

// The platform's text of the last error of a call.
std::string last_error_text()
{
    return Error::from(last_windows_error()).message();
}

// A resolution in the system's units of 100 ns, as milliseconds.
std::string as_ms(ULONG hundreds_of_ns)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(hundreds_of_ns) / 10000.0);
    return text;
}

// The system timer's resolution as the system reports it (NtQueryTimerResolution, which ntdll
// exports without a header: looked up by name): now, and its coarsest and finest.
std::string system_resolution()
{
    using Query = LONG(NTAPI*)(PULONG coarsest, PULONG finest, PULONG current);
    auto* ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto* found = ntdll == nullptr ? nullptr : ::GetProcAddress(ntdll, "NtQueryTimerResolution");
    if (found == nullptr)
        return "the system does not report its timer's resolution";
    auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(found));
    ULONG coarsest = 0;
    ULONG finest = 0;
    ULONG current = 0;
    if (LONG status = query(&coarsest, &finest, &current); status < 0) {
        char text[64];
        std::snprintf(text, sizeof text, "NtQueryTimerResolution failed with 0x%08lX",
                      static_cast<unsigned long>(status));
        return text;
    }
    return "the system's timer at " + as_ms(current) + " (coarsest " + as_ms(coarsest) + ", finest " +
           as_ms(finest) + ")";
}

// Asks for the timer's resolution to be kept while no window of the process shows, which
// Windows 11 otherwise may ignore.
void keep_resolution_unseen(ConsoleOutput& record)
{
    PROCESS_POWER_THROTTLING_STATE state{};
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    state.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
    state.StateMask = 0;
    if (::SetProcessInformation(::GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state))
        record.note(
            "Timer resolution: kept while no window of the program shows (SetProcessInformation done)");
    else
        record.note(
            "Timer resolution: SetProcessInformation, to keep it while no window of the program shows, "
            "failed: " +
            last_error_text());
}

// The range of periods the timer takes, as timeGetDevCaps tells it.
std::string timer_range()
{
    TIMECAPS caps{};
    if (::timeGetDevCaps(&caps, sizeof caps) != MMSYSERR_NOERROR)
        return "timeGetDevCaps failed";
    return "periods of " + std::to_string(caps.wPeriodMin) + " to " + std::to_string(caps.wPeriodMax) + " ms";
}

std::string hex(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(value));
    return text;
}

}  // namespace

GameTuning::GameTuning(ConsoleOutput& record) : record_(record)
{
    keep_resolution_unseen(record_);
    MMRESULT raised = ::timeBeginPeriod(1);
    timer_raised_ = raised == TIMERR_NOERROR;
    record_.note(std::string("Timer resolution: timeBeginPeriod(1) ") +
                 (timer_raised_ ? "granted" : "refused with " + std::to_string(raised)) + " (" +
                 timer_range() + "); " + system_resolution());

    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == nullptr || input == INVALID_HANDLE_VALUE || !::GetConsoleMode(input, &mode)) {
        record_.note("Console: standard input is not a console; QuickEdit left as it is");
        return;
    }
    DWORD quiet = (mode | ENABLE_EXTENDED_FLAGS) & ~static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE);
    if (!::SetConsoleMode(input, quiet)) {
        record_.note("Console: QuickEdit left as it is, SetConsoleMode failed: " + last_error_text());
        return;
    }
    console_input_ = input;
    old_mode_ = mode;
    record_.note("Console: QuickEdit off for the game (input mode " + hex(mode) + ", now " + hex(quiet) +
                 ")");
}

GameTuning::~GameTuning()
{
    put_back();
}

void GameTuning::put_back() noexcept
{
    if (put_back_.exchange(true))
        return;
    // The system's calls first, the notes after: a note that cannot be made leaves nothing undone.
    std::optional<bool> mode_back;
    if (old_mode_)
        mode_back = ::SetConsoleMode(console_input_, *old_mode_) != 0;
    std::error_code why_not;
    if (mode_back == false)
        why_not = last_windows_error();
    std::optional<MMRESULT> lowered;
    if (timer_raised_)
        lowered = ::timeEndPeriod(1);
    try {
        if (mode_back == true)
            record_.note("Console: input mode " + hex(*old_mode_) + " put back");
        else if (mode_back == false)
            record_.note("Console: input mode not put back, the console is gone: " +
                         Error::from(why_not).message());
        if (lowered)
            record_.note(std::string("Timer resolution: timeEndPeriod(1) ") +
                         (*lowered == TIMERR_NOERROR ? "done" : "failed with " + std::to_string(*lowered)) +
                         "; " + system_resolution());
    } catch (const std::exception&) {
    }
}

}  // namespace sc2v
