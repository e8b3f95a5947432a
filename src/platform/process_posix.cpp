#include "platform/process.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
// This version of the C library declares the process-descriptor calls without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/process_detail.hpp"
#include "runtime/io.hpp"

extern char** environ;

namespace asio = boost::asio;

namespace sc2v {

using process_detail::holds_nul;
using process_detail::invalid_argument;

void ChildProcess::close_handle() noexcept
{
    if (handle_ < 0)
        return;
    ::close(static_cast<int>(std::exchange(handle_, -1)));
}

namespace {

// What the child does between fork and exec, with only async-signal-safe calls: it leaves the
// signal handling of this program (its handlers, its blocked signals, SIGPIPE ignored) for the
// defaults, asks to be killed when the thread that forked it ends, unless that parent has gone
// already, keeps only the standard streams of this program's descriptors (and `report`, which
// exec closes), changes folder and runs the program. A failure is written to `report` as its
// errno.
// Closes the descriptors `first` to `last`, both included: at once where the system can, and
// one by one below `limit` where it refuses that (a kernel before 5.9, or a container whose
// system-call filter lacks it: ENOSYS or EPERM). Yields 0, or the errno of another failure.
// Async-signal-safe.
int close_descriptors(unsigned first, unsigned last, unsigned limit)
{
    if (first > last || ::close_range(first, last, 0) == 0)
        return 0;
    if (errno != ENOSYS && errno != EPERM)
        return errno;
    for (unsigned fd = first; fd < limit && fd <= last; ++fd)
        ::close(static_cast<int>(fd));
    return 0;
}

[[noreturn]] void become_child(const char* folder, char* const* argv, pid_t parent, int report,
                               unsigned limit)
{
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_DFL &&
            (action.sa_handler != SIG_IGN || signal == SIGPIPE))
            ::sigaction(signal, &by_default, nullptr);
    }
    int error = 0;
    // NOLINTBEGIN(bugprone-branch-clone): each step that fails keeps its errno
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        error = errno;
    else if (::getppid() != parent)
        ::_exit(127);  // the parent went before the request: nobody is left to stop the game
    if (error == 0)
        error = close_descriptors(3, static_cast<unsigned>(report) - 1, limit);
    if (error == 0)
        error = close_descriptors(static_cast<unsigned>(report) + 1, ~0U, limit);
    if (error == 0 && ::chdir(folder) != 0)
        error = errno;
    // NOLINTEND(bugprone-branch-clone)
    if (error == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv, environ);
        error = errno;
    }
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

// Forks with every signal blocked, so that no handler of this program runs in the child before
// it has put the defaults back; the mask is restored in the parent.
pid_t fork_blocked()
{
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pid_t pid = ::fork();
    if (pid != 0)
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return pid;
}

// The errno that the child wrote to `report` before it ended, or 0 once exec has closed it.
int child_failure(int report)
{
    int error = 0;
    for (;;) {
        auto got = ::read(report, &error, sizeof error);
        if (got < 0 && errno == EINTR)
            continue;
        return got == static_cast<ssize_t>(sizeof error) ? error : 0;
    }
}

std::unexpected<Error> fail_errno(int error)
{
    return fail(std::error_code(error, std::generic_category()));
}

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

    // The pipe's ends stay clear of the standard streams' descriptors, which the child keeps.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return fail_errno(errno);
    for (int& end : report) {
        if (end > STDERR_FILENO)
            continue;
        int moved = ::fcntl(end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        int moving_error = errno;
        ::close(end);
        end = moved;
        if (moved < 0) {
            for (int other : report)
                if (other >= 0)
                    ::close(other);
            return fail_errno(moving_error);
        }
    }
    // The descriptors' limit, for a child that must close them one by one.
    rlimit descriptors{};
    unsigned limit = ::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY
                         ? static_cast<unsigned>(std::min<rlim_t>(descriptors.rlim_cur, ~0U))
                         : 1U << 20;
    pid_t parent = ::getpid();
    pid_t pid = fork_blocked();
    if (pid == 0)
        become_child(start.working_directory.c_str(), argv.data(), parent, report[1], limit);
    int fork_error = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return fail_errno(fork_error);
    }
    // A failure in the child before the program runs (changing folder, loading the program)
    // comes back through the pipe, and the child is reaped.
    int failure = child_failure(report[0]);
    ::close(report[0]);
    if (failure != 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail_errno(failure);
    }
    // Without a process descriptor (an old kernel, no descriptor left) the exit is polled for.
    int pidfd = ::pidfd_open(pid, 0);
    return ChildProcess(pid, pidfd);
}

void kill_at_once(const ChildProcess& child) noexcept
{
    // Without a descriptor the id is still the child's: it is reaped only once it is ended.
    if (child.handle_ >= 0)
        ::pidfd_send_signal(static_cast<int>(child.handle_), SIGKILL, nullptr, 0);
    else
        ::kill(static_cast<pid_t>(child.id_), SIGKILL);
}

asio::awaitable<ProcessEnd> terminate_and_wait(ChildProcess child)
{
    auto pid = static_cast<pid_t>(child.id_);
    auto executor = co_await asio::this_coro::executor;
    bool sent = false;
    if (child.handle_ >= 0) {
        sent = ::pidfd_send_signal(static_cast<int>(child.handle_), SIGKILL, nullptr, 0) == 0;
        StreamDescriptor exit_watch(executor);
        boost::system::error_code error;
        exit_watch.assign(static_cast<int>(child.handle_), error);
        if (!error) {
            child.handle_ = -1;
            co_await exit_watch.async_wait(StreamDescriptor::wait_read);
        }
    } else {
        sent = ::kill(pid, SIGKILL) == 0;
    }

    // Reaps the child; once the descriptor has reported the exit this succeeds at once. A
    // process that had ended before the signal (it is kept until reaped) tells its own end.
    Timer timer(executor);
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
            auto [waited] = co_await timer.async_wait();
            if (waited)
                co_return ProcessEnd{};
        }
    }
}

}  // namespace sc2v
