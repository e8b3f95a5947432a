#include <windows.h>

#include <array>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/windows/object_handle.hpp>

#include "platform/enter_key.hpp"
#include "runtime/use_tuple.hpp"

// A console's input is a waitable object, signalled while it holds input events: the events
// are taken as they come (keys, the mouse, focus), and an Enter pressed ends the wait. No
// line is read, so nothing is left pending for a later read.
namespace sc2v {

namespace {

namespace asio = boost::asio;

class ConsoleEnterKey final : public EnterKey {
public:
    ConsoleEnterKey(const asio::any_io_executor& executor, HANDLE console, HANDLE watched)
        : console_(console), input_(executor, watched)
    {
    }

    asio::awaitable<bool> wait() override
    {
        // A wait on a handle takes no cancellation of its own: this wait's cancellation cancels
        // it, and the wait is bound to no slot, so that nothing replaces that handler.
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none)
            co_return false;
        auto slot = state.slot();
        if (slot.is_connected())
            slot.assign([this](asio::cancellation_type) { input_.cancel(); });
        auto result = co_await take_enter();
        if (slot.is_connected())
            slot.clear();
        co_return result;
    }

private:
    asio::awaitable<bool> take_enter()
    {
        for (;;) {
            auto [waited] = co_await input_.async_wait(
                asio::bind_cancellation_slot(asio::cancellation_slot(), use_tuple));
            if (waited)
                co_return false;
            DWORD pending = 0;
            if (!::GetNumberOfConsoleInputEvents(console_, &pending))
                co_return false;
            if (pending == 0)
                continue;
            std::array<INPUT_RECORD, 64> events;
            DWORD count = 0;
            if (!::ReadConsoleInputW(console_, events.data(), static_cast<DWORD>(events.size()), &count))
                co_return false;
            for (DWORD i = 0; i < count; ++i) {
                const auto& event = events[i];
                if (event.EventType == KEY_EVENT && event.Event.KeyEvent.bKeyDown &&
                    event.Event.KeyEvent.wVirtualKeyCode == VK_RETURN)
                    co_return true;
            }
        }
    }

    HANDLE console_;
    asio::windows::object_handle input_;  // a handle of its own on the console's input, closed with it
};

}  // namespace

std::unique_ptr<EnterKey> EnterKey::open(const asio::any_io_executor& executor)
{
    HANDLE console = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (console == nullptr || console == INVALID_HANDLE_VALUE || !::GetConsoleMode(console, &mode))
        return nullptr;
    HANDLE watched = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), console, ::GetCurrentProcess(), &watched, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return nullptr;
    ::FlushConsoleInputBuffer(console);
    return std::make_unique<ConsoleEnterKey>(executor, console, watched);
}

}  // namespace sc2v
