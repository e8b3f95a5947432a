#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <boost/asio/this_coro.hpp>

#include "platform/process.hpp"
#include "runtime/io.hpp"

namespace asio = boost::asio;

namespace sc2v {

namespace {

// How the child ended, once it has, left to be collected; nothing while it runs. A child that
// cannot be looked at (collected elsewhere) has ended in a way unknown.
std::optional<ProcessEnd> end_so_far(pid_t pid)
{
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == EINTR ? std::nullopt : std::optional(ProcessEnd{});
    if (info.si_pid == 0)
        return std::nullopt;
    if (info.si_code == CLD_EXITED)
        return ProcessEnd{ProcessEnd::Way::exited, info.si_status};
    return ProcessEnd{ProcessEnd::Way::signalled, info.si_status};
}

}  // namespace

std::optional<ProcessEnd> exited_so_far(const ChildProcess& child)
{
    return end_so_far(static_cast<pid_t>(child.id_));
}

asio::awaitable<std::optional<ProcessEnd>> wait_for_exit(const ChildProcess& child)
{
    auto pid = static_cast<pid_t>(child.id_);
    auto executor = co_await asio::this_coro::executor;
    // A descriptor of the wait's own, which becomes readable when the process exits: the
    // child's stays with it.
    if (int watched = child.handle_ >= 0 ? ::fcntl(static_cast<int>(child.handle_), F_DUPFD_CLOEXEC, 0) : -1;
        watched >= 0) {
        StreamDescriptor exit_watch(executor);
        boost::system::error_code error;
        exit_watch.assign(watched, error);
        if (error) {
            ::close(watched);
        } else {
            auto [waited] = co_await exit_watch.async_wait(StreamDescriptor::wait_read);
            if (waited == asio::error::operation_aborted)
                co_return std::nullopt;
        }
    }
    Timer timer(executor);
    for (;;) {
        if (auto end = end_so_far(pid))
            co_return end;
        timer.expires_after(std::chrono::milliseconds(100));
        if (auto [waited] = co_await timer.async_wait(); waited)
            co_return std::nullopt;
    }
}

}  // namespace sc2v
