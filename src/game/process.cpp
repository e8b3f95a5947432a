#include "game/process.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#ifdef _WIN32
// Asio brings in the Windows headers in the order that Windows Sockets needs.
#include <boost/asio/windows/object_handle.hpp>

#include "common/text.hpp"
#else
#include <signal.h>
#include <spawn.h>
// This version of the C library declares the process-descriptor calls without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/posix/stream_descriptor.hpp>

extern char** environ;
#endif

namespace asio = boost::asio;

namespace sc2v {

namespace {

bool holds_nul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

// Appends `argument` as the C runtime parser reads it back: backslashes are literal except
// before a quote, where they pair up, so those (and any before the closing quote) are doubled.
void append_quoted(std::string& line, std::string_view argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        line += argument;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            backslashes = backslashes * 2 + 1;
        line.append(backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

std::unexpected<Error> invalid_argument()
{
    return fail(std::make_error_code(std::errc::invalid_argument));
}

}  // namespace

Result<std::string> windows_command_line(std::string_view program, std::span<const std::string> arguments)
{
    // The program name ends at the next quote whatever precedes it, so it cannot hold one.
    if (holds_nul(program) || program.find('"') != std::string_view::npos)
        return invalid_argument();
    std::string line = "\"";
    line += program;
    line += '"';
    for (const auto& argument : arguments) {
        if (holds_nul(argument))
            return invalid_argument();
        line += ' ';
        append_quoted(line, argument);
    }
    return line;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(other.id_), handle_(std::exchange(other.handle_, -1))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        close_handle();
        id_ = other.id_;
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    close_handle();
}

#ifdef _WIN32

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
                          &startup, &process))
        return fail(last_windows_error());
    ::CloseHandle(process.hThread);
    return ChildProcess(static_cast<long>(process.dwProcessId),
                        reinterpret_cast<std::intptr_t>(process.hProcess));
}

asio::awaitable<void> terminate_and_wait(ChildProcess child)
{
    auto handle = reinterpret_cast<HANDLE>(child.handle_);
    // When the termination is refused, the wait below lasts until the game exits by itself;
    // any other failure means the handle cannot be waited on either.
    if (!::TerminateProcess(handle, 1) && ::GetLastError() != ERROR_ACCESS_DENIED)
        co_return;
    asio::windows::object_handle exit_watch(co_await asio::this_coro::executor);
    boost::system::error_code error;
    exit_watch.assign(handle, error);
    if (error)
        co_return;  // `child` still owns the handle and closes it
    child.handle_ = -1;
    co_await exit_watch.async_wait(asio::as_tuple(asio::use_awaitable));
}

#else

void ChildProcess::close_handle() noexcept
{
    if (handle_ >= 0)
        ::close(static_cast<int>(std::exchange(handle_, -1)));
}

namespace {

// Spawn settings that live as long as the start: the child begins with no signal blocked and
// SIGPIPE at its default, whatever this program did with them, and keeps only the standard
// streams of this program's descriptors.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    int prepare(const std::filesystem::path& working_directory)
    {
        sigset_t none, pipe;
        sigemptyset(&none);
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        for (int rc : {posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
                       posix_spawnattr_setsigmask(&attributes, &none),
                       posix_spawnattr_setsigdefault(&attributes, &pipe),
                       posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str()),
                       posix_spawn_file_actions_addclosefrom_np(&actions, 3)})
            if (rc != 0)
                return rc;
        return 0;
    }
};

}  // namespace

Result<ChildProcess> start_process(const ProcessStart& start)
{
    // The program is named before the child changes folder, so a relative name is resolved
    // against this program's folder, as on Windows.
    std::error_code error;
    auto program = std::filesystem::absolute(start.program, error);
    if (error)
        return fail(error);
    if (holds_nul(program.native()) || holds_nul(start.working_directory.native()))
        return invalid_argument();
    std::vector<std::string> texts{program.native()};
    for (const auto& argument : start.arguments) {
        if (holds_nul(argument))
            return invalid_argument();
        texts.push_back(argument);
    }
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (int rc = setup.prepare(start.working_directory); rc != 0)
        return fail(std::error_code(rc, std::generic_category()));
    // A failure in the child before the program runs (changing folder, loading the program)
    // comes back here as the result of posix_spawn.
    pid_t pid = -1;
    if (int rc = ::posix_spawn(&pid, argv.front(), &setup.actions, &setup.attributes, argv.data(), environ);
        rc != 0)
        return fail(std::error_code(rc, std::generic_category()));
    // Without a process descriptor (an old kernel, no descriptor left) the exit is polled for.
    int pidfd = ::pidfd_open(pid, 0);
    return ChildProcess(pid, pidfd);
}

asio::awaitable<void> terminate_and_wait(ChildProcess child)
{
    auto pid = static_cast<pid_t>(child.id_);
    auto executor = co_await asio::this_coro::executor;
    if (child.handle_ >= 0) {
        ::pidfd_send_signal(static_cast<int>(child.handle_), SIGKILL, nullptr, 0);
        asio::posix::stream_descriptor exit_watch(executor);
        boost::system::error_code error;
        exit_watch.assign(static_cast<int>(child.handle_), error);
        if (!error) {
            child.handle_ = -1;
            co_await exit_watch.async_wait(asio::posix::stream_descriptor::wait_read,
                                           asio::as_tuple(asio::use_awaitable));
        }
    } else {
        ::kill(pid, SIGKILL);
    }

    // Reaps the child; once the descriptor has reported the exit this succeeds at once.
    asio::steady_timer timer(executor);
    for (;;) {
        int reaped = ::waitpid(pid, nullptr, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno != EINTR))
            co_return;
        if (reaped == 0) {
            timer.expires_after(std::chrono::milliseconds(20));
            auto [waited] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            if (waited)
                co_return;
        }
    }
}

#endif

}  // namespace sc2v
