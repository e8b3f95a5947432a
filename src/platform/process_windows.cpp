#include "platform/process.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

// Asio brings in the Windows headers in the order that Windows Sockets needs.

#include "platform/process_detail.hpp"
#include "platform/text.hpp"
#include "platform/wide_text.hpp"
#include "runtime/io.hpp"

namespace asio = boost::asio;

namespace sc2v {

void ChildProcess::close_handle() noexcept
{
    if (handle_ == -1)
        return;
    ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
}

namespace {

// The job that the started processes run in: it ends them when its last handle closes, which
// is this program's, held to the program's end, however it ends. Null when the system refuses
// one; the processes then run outside any job of the program's.
HANDLE program_job()
{
    static const HANDLE job = [] {
        // Not inheritable: a child holding it would keep the job, and itself, alive.
        HANDLE made = ::CreateJobObjectW(nullptr, nullptr);
        if (made == nullptr)
            return made;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            ::CloseHandle(made);
            return HANDLE{nullptr};
        }
        return made;
    }();
    return job;
}

}  // namespace

Result<ChildProcess> start_process(const ProcessStart& start)
{
    std::error_code error;
    auto program = std::filesystem::absolute(start.program, error);
    if (error)
        return fail(error);
    auto line = windows_command_line(path_text(program), start.arguments);
    if (!line)
        return fail(line.error());
    auto wide_line = to_wide(*line);
    const wchar_t* folder = start.working_directory.empty() ? nullptr : start.working_directory.c_str();

    STARTUPINFOW startup{};
    startup.cb = static_cast<DWORD>(sizeof(startup));
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // The environment block is inherited as it is (null), and the handles must be
    // inheritable for the child to share this program's standard streams.
    // Started suspended, so that it runs no instruction (and starts no process of its own)
    // before it is in the job.
    if (!::CreateProcessW(program.c_str(), wide_line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                          nullptr, folder, &startup, &process)) {
        // Windows' text names the program as "%1" ("%1 is not a valid Win32 application").
        auto failed = last_windows_error();
        const std::string inserts[] = {path_text(program)};
        return fail(Error::from(failed, inserts));
    }
    // A job refused (a job of the program's own that forbids one inside it) leaves the process
    // outside any: it still runs, and the clean-up still ends it.
    if (HANDLE job = program_job())
        ::AssignProcessToJobObject(job, process.hProcess);
    ::ResumeThread(process.hThread);
    ::CloseHandle(process.hThread);
    auto handle = reinterpret_cast<std::intptr_t>(process.hProcess);
    return ChildProcess(static_cast<long>(process.dwProcessId), handle);
}

asio::awaitable<ProcessEnd> terminate_and_wait(ChildProcess child)
{
    auto handle = reinterpret_cast<HANDLE>(child.handle_);
    // When the termination is refused (the process has exited, or is exiting), the wait below
    // lasts until the game exits by itself; any other failure means the handle cannot be
    // waited on either.
    bool terminated = ::TerminateProcess(handle, 1) != 0;
    if (!terminated && ::GetLastError() != ERROR_ACCESS_DENIED)
        co_return ProcessEnd{};
    ObjectHandle exit_watch(co_await asio::this_coro::executor);
    boost::system::error_code error;
    exit_watch.assign(handle, error);
    if (error)
        co_return ProcessEnd{};  // `child` still owns the handle and closes it
    child.handle_ = -1;
    co_await exit_watch.async_wait();
    if (terminated)
        co_return ProcessEnd{ProcessEnd::Way::terminated};
    DWORD status = 0;
    if (!::GetExitCodeProcess(exit_watch.native_handle(), &status) || status == STILL_ACTIVE)
        co_return ProcessEnd{};
    co_return ProcessEnd{ProcessEnd::Way::exited, static_cast<std::int64_t>(status)};
}

void kill_at_once(const ChildProcess& child) noexcept
{
    ::TerminateProcess(reinterpret_cast<HANDLE>(child.handle_), 1);
}

}  // namespace sc2v
