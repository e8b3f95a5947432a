#include <chrono>

#include <boost/asio/this_coro.hpp>

// Asio brings in the Windows headers in the order that Windows Sockets needs.

#include "platform/process.hpp"
#include "runtime/io.hpp"

namespace asio = boost::asio;

namespace sc2v {

namespace {

// How the process ended, once it has; nothing while it runs.
std::optional<ProcessEnd> end_so_far(HANDLE process)
{
    if (::WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD status = 0;
    if (!::GetExitCodeProcess(process, &status) || status == STILL_ACTIVE)
        return ProcessEnd{};
    return ProcessEnd{ProcessEnd::Way::exited, static_cast<std::int64_t>(status)};
}

}  // namespace

std::optional<ProcessEnd> exited_so_far(const ChildProcess& child)
{
    return end_so_far(reinterpret_cast<HANDLE>(child.handle_));
}

asio::awaitable<std::optional<ProcessEnd>> wait_for_exit(const ChildProcess& child)
{
    auto process = reinterpret_cast<HANDLE>(child.handle_);
    auto executor = co_await asio::this_coro::executor;
    // A handle of the wait's own: the child's stays with it.
    ObjectHandle exit_watch(executor);
    HANDLE own = nullptr;
    auto self = ::GetCurrentProcess();
    if (::DuplicateHandle(self, process, self, &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        boost::system::error_code error;
        exit_watch.assign(own, error);
        if (error)
            ::CloseHandle(own);
    }
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        co_return std::nullopt;
    if (exit_watch.is_open()) {
        // A wait on a handle takes no cancellation of its own: the caller's cancels it.
        auto slot = state.slot();
        if (slot.is_connected())
            slot.assign([&exit_watch](asio::cancellation_type) {
                boost::system::error_code ignored;
                exit_watch.cancel(ignored);
            });
        auto [waited] = co_await exit_watch.async_wait();
        if (slot.is_connected())
            slot.clear();
        if (waited == asio::error::operation_aborted)
            co_return std::nullopt;
    }
    Timer timer(executor);
    for (;;) {
        if (auto end = end_so_far(process))
            co_return end;
        timer.expires_after(std::chrono::milliseconds(100));
        if (auto [waited] = co_await timer.async_wait(); waited)
            co_return std::nullopt;
    }
}

}  // namespace sc2v
