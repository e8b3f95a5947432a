#include "platform/process.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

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

#include "platform/process_detail.hpp"
#include "runtime/use_tuple.hpp"

extern char** environ;

namespace asio = boost::asio;

namespace sc2v {

using process_detail::holds_nul;
using process_detail::invalid_argument;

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

asio::awaitable<ProcessEnd> terminate_and_wait(ChildProcess child)
{
    auto pid = static_cast<pid_t>(child.id_);
    auto executor = co_await asio::this_coro::executor;
    bool sent = false;
    if (child.handle_ >= 0) {
        sent = ::pidfd_send_signal(static_cast<int>(child.handle_), SIGKILL, nullptr, 0) == 0;
        asio::posix::stream_descriptor exit_watch(executor);
        boost::system::error_code error;
        exit_watch.assign(static_cast<int>(child.handle_), error);
        if (!error) {
            child.handle_ = -1;
            co_await exit_watch.async_wait(asio::posix::stream_descriptor::wait_read, use_tuple);
        }
    } else {
        sent = ::kill(pid, SIGKILL) == 0;
    }

    // Reaps the child; once the descriptor has reported the exit this succeeds at once. A
    // process that had ended before the signal (it is kept until reaped) tells its own end.
    asio::steady_timer timer(executor);
    for (;;) {
        int status = 0;
        int reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid) {
            if (WIFEXITED(status))
                co_return ProcessEnd{ProcessEnd::Way::exited, WEXITSTATUS(status)};
            if (WIFSIGNALED(status) && !(sent && WTERMSIG(status) == SIGKILL))
                co_return ProcessEnd{ProcessEnd::Way::signalled, WTERMSIG(status)};
            co_return ProcessEnd{ProcessEnd::Way::terminated};
        }
        if (reaped < 0 && errno != EINTR)
            co_return ProcessEnd{};
        if (reaped == 0) {
            timer.expires_after(std::chrono::milliseconds(20));
            auto [waited] = co_await timer.async_wait(use_tuple);
            if (waited)
                co_return ProcessEnd{};
        }
    }
}

}  // namespace sc2v
