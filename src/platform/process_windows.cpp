#include "platform/process.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

// Asio brings in the Windows headers in the order that Windows Sockets needs.
#include <boost/asio/windows/object_handle.hpp>

#include "platform/text.hpp"
#include "platform/wide_text.hpp"
#include "runtime/use_tuple.hpp"

namespace asio = boost::asio;

namespace sc2v {

void ChildProcess::close_handle() noexcept
{
    if (handle_ != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
}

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
    if (!::CreateProcessW(program.c_str(), wide_line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder,
                          &startup, &process)) {
        // Windows' text names the program as "%1" ("%1 is not a valid Win32 application").
        auto failed = last_windows_error();
        const std::string inserts[] = {path_text(program)};
        return fail(Error::from(failed, inserts));
    }
    ::CloseHandle(process.hThread);
    return ChildProcess(static_cast<long>(process.dwProcessId),
                        reinterpret_cast<std::intptr_t>(process.hProcess));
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
    asio::windows::object_handle exit_watch(co_await asio::this_coro::executor);
    boost::system::error_code error;
    exit_watch.assign(handle, error);
    if (error)
        co_return ProcessEnd{};  // `child` still owns the handle and closes it
    child.handle_ = -1;
    co_await exit_watch.async_wait(use_tuple);
    if (terminated)
        co_return ProcessEnd{ProcessEnd::Way::terminated};
    DWORD status = 0;
    if (!::GetExitCodeProcess(exit_watch.native_handle(), &status) || status == STILL_ACTIVE)
        co_return ProcessEnd{};
    co_return ProcessEnd{ProcessEnd::Way::exited, static_cast<std::int64_t>(status)};
}

}  // namespace sc2v
