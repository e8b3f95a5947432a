// Test programs started on Windows: pipes for their standard streams, read without blocking
// (the pipes are polled), so that every wait has a deadline.
#include "support/program.hpp"

#include <windows.h>

#include <array>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "platform/text.hpp"
#include "platform/wide_text.hpp"

namespace sc2v::test {

namespace {

using namespace std::chrono_literals;

[[noreturn]] void throw_last_error(const std::string& what)
{
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept
    {
        reset();
        handle_ = std::exchange(other.handle_, nullptr);
        return *this;
    }
    ~Handle() { reset(); }
    void reset()
    {
        if (handle_ != nullptr)
            ::CloseHandle(std::exchange(handle_, nullptr));
    }
    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, nullptr); }

private:
    HANDLE handle_ = nullptr;
};

// A pipe whose `child` end the started program inherits; `ours` stays with the test.
struct Pipe {
    Handle ours;
    Handle child;
};

// `child_reads` tells which way the data goes. The buffer holds any test's whole input, so
// writing it never blocks.
Pipe make_pipe(bool child_reads)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 1 << 16))
        throw_last_error("CreatePipe");
    Pipe pipe{Handle(child_reads ? write_end : read_end), Handle(child_reads ? read_end : write_end)};
    ::SetHandleInformation(pipe.ours.get(), HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

Handle spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::filesystem::path& cwd, HANDLE in, HANDLE out, HANDLE err)
{
    prepare_state_home();
    auto absolute = std::filesystem::absolute(program);
    auto line = windows_command_line(path_text(absolute), args);
    if (!line)
        throw std::runtime_error("cannot quote the command line of " + path_text(program));
    auto wide_line = to_wide(*line);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(absolute.c_str(), wide_line.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(),
                          &startup, &process))
        throw_last_error("CreateProcess " + path_text(program));
    ::CloseHandle(process.hThread);
    return Handle(process.hProcess);
}

// Appends what `pipe` holds now to `text`; false once the writer has closed it.
bool drain(HANDLE pipe, std::string& text)
{
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
            return false;
        if (available == 0)
            return true;
        std::array<char, 4096> buffer;
        DWORD count = 0;
        if (!::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr))
            return false;
        text.append(buffer.data(), count);
    }
}

// The input of the console this process runs on, inheritable, for a program to read as its
// standard input; none when this process has no console.
Handle console_input()
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE console = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        throw std::logic_error("no console to type into; on Wine, run the test on a terminal");
    return Handle(console);
}

// Types `text` (UTF-8) on the console `console` as keys pressed and released, "\r" or "\n" as
// Enter, for whatever reads the console to take.
void type_on(HANDLE console, std::string_view text)
{
    std::vector<INPUT_RECORD> keys;
    for (wchar_t c : to_wide(text)) {
        bool enter = c == L'\r' || c == L'\n';
        for (BOOL down : {TRUE, FALSE}) {
            INPUT_RECORD key{};
            key.EventType = KEY_EVENT;
            key.Event.KeyEvent.bKeyDown = down;
            key.Event.KeyEvent.wRepeatCount = 1;
            key.Event.KeyEvent.wVirtualKeyCode = enter ? VK_RETURN : 0;
            key.Event.KeyEvent.uChar.UnicodeChar = enter ? L'\r' : c;
            keys.push_back(key);
        }
    }
    DWORD written = 0;
    if (!keys.empty() &&
        !::WriteConsoleInputW(console, keys.data(), static_cast<DWORD>(keys.size()), &written))
        throw_last_error("type on the console");
}

int exit_status(HANDLE process)
{
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code) || code == STILL_ACTIVE)
        return -1;
    return static_cast<int>(code);
}

}  // namespace

namespace {

BOOL WINAPI ignore_ctrl_c(DWORD event)
{
    return event == CTRL_C_EVENT;
}

}  // namespace

bool has_console(std::string& why)
{
    DWORD process = 0;
    if (::GetConsoleProcessList(&process, 1) == 0) {
        why = "a console is needed; on Wine, run the test on a terminal";
        return false;
    }
    return true;
}

bool can_interrupt(std::string& why)
{
    DWORD process = 0;
    if (::GetConsoleProcessList(&process, 1) == 0) {
        why = "Ctrl+C needs a console; on Wine, run the test on a terminal";
        return false;
    }
    ::SetConsoleCtrlHandler(ignore_ctrl_c, TRUE);
    return true;
}

void interrupt_program(long)
{
    ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
}

bool end_session(long pid)
{
    HWND window = nullptr;
    while ((window = ::FindWindowExW(nullptr, window, L"sc2-versus session end", nullptr)) != nullptr) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == static_cast<DWORD>(pid))
            break;
    }
    if (window == nullptr)
        return false;
    DWORD_PTR may_end = FALSE;
    DWORD_PTR ignored = 0;
    constexpr UINT bound_ms = 60000;
    if (!::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, bound_ms,
                               &may_end) ||
        may_end != TRUE)
        return false;
    return ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, bound_ms,
                                 &ignored) != 0;
}

void kill_process(long pid)
{
    Handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
    if (process.get() == nullptr || !::TerminateProcess(process.get(), 1))
        throw_last_error("end process " + std::to_string(pid));
}

bool process_gone(long pid)
{
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return true;
    bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

void set_environment(const char* name, const std::string& value)
{
    ::_putenv_s(name, value.c_str());
}

void clear_environment(const char* name)
{
    ::_putenv_s(name, "");
}

ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::string& input, const std::filesystem::path& cwd, const RunOptions& options)
{
    if (options.terminal)
        throw std::logic_error("no pseudo-terminal on Windows");
    if (!options.keep_remembered_installation)
        forget_remembered_installation();
    if (options.block_output_when)
        throw std::logic_error("no blocked output on Windows");
    const auto& while_running = options.while_running;
    Pipe in;
    Handle console;
    if (options.terminal_input)
        console = console_input();
    else
        in = make_pipe(true);
    auto out = make_pipe(false);
    auto err = make_pipe(false);
    Handle process = spawn(program, args, cwd, console.get() != nullptr ? console.get() : in.child.get(),
                           out.child.get(), err.child.get());
    in.child.reset();
    out.child.reset();
    err.child.reset();

    DWORD written = 0;
    if (console.get() != nullptr)
        type_on(console.get(), input);
    else if (!input.empty() &&
             !::WriteFile(in.ours.get(), input.data(), static_cast<DWORD>(input.size()), &written, nullptr))
        throw_last_error("write the program's input");
    bool acting = static_cast<bool>(while_running);
    if (!acting)
        in.ours.reset();

    ProgramRun run;
    bool out_open = true, err_open = true;
    bool closing = static_cast<bool>(options.close_output_when);
    auto deadline = std::chrono::steady_clock::now() + options.timeout;
    while (out_open || err_open) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::TerminateProcess(process.get(), 1);
            ::WaitForSingleObject(process.get(), INFINITE);
            throw std::runtime_error("the program did not end in time; its output: " + run.out + run.err);
        }
        auto had = run.out.size() + run.err.size();
        out_open = out_open && drain(out.ours.get(), run.out);
        err_open = err_open && drain(err.ours.get(), run.err);
        if (closing && options.close_output_when(run)) {
            closing = false;
            out_open = false;
            out.ours.reset();
        }
        if (console.get() != nullptr && options.type)
            type_on(console.get(), options.type(run));
        if (acting && while_running(static_cast<long>(::GetProcessId(process.get())), run)) {
            acting = false;
            in.ours.reset();
        }
        if (run.out.size() + run.err.size() == had)
            std::this_thread::sleep_for(5ms);
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (::WaitForSingleObject(process.get(), static_cast<DWORD>(std::max<long long>(left.count(), 0))) !=
        WAIT_OBJECT_0) {
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), INFINITE);
        throw std::runtime_error("the program closed its output but did not end in time");
    }
    run.exit_status = exit_status(process.get());
    return run;
}

BackgroundProgram::BackgroundProgram(const std::filesystem::path& program,
                                     const std::vector<std::string>& args, const std::filesystem::path& cwd)
{
    auto out = make_pipe(false);
    Handle process = spawn(program, args, cwd, ::GetStdHandle(STD_INPUT_HANDLE), out.child.get(),
                           ::GetStdHandle(STD_ERROR_HANDLE));
    process_ = process.release();
    out_ = out.ours.release();
}

BackgroundProgram::~BackgroundProgram()
{
    if (!reaped_) {
        ::TerminateProcess(process_, 1);
        ::WaitForSingleObject(process_, INFINITE);
    }
    ::CloseHandle(process_);
    ::CloseHandle(out_);
}

std::string BackgroundProgram::read_line(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto line = take_line())
            return *line;
        auto had = buffered_.size();
        if (!drain(out_, buffered_) && buffered_.size() == had)
            throw std::runtime_error("the program closed its output; so far: " + buffered_);
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("no line from the program in time; so far: " + buffered_);
        if (buffered_.size() == had)
            std::this_thread::sleep_for(5ms);
    }
}

int BackgroundProgram::wait(std::chrono::milliseconds timeout)
{
    if (::WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
        throw std::runtime_error("the program is still running");
    reaped_ = true;
    return exit_status(process_);
}

}  // namespace sc2v::test
