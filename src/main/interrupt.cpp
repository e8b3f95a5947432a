#include "main/interrupt.hpp"

#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace sc2v {

void Interrupt::raise()
{
    std::function<void()> waiter;
    {
        std::lock_guard lock(mutex_);
        if (raised_)
            return;
        raised_ = true;
        waiter = std::exchange(waiter_, nullptr);
    }
    if (waiter)
        waiter();
}

bool Interrupt::raised() const
{
    std::lock_guard lock(mutex_);
    return raised_;
}

asio::awaitable<void> Interrupt::wait()
{
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                      asio::steady_timer::time_point::max());
    {
        std::lock_guard lock(mutex_);
        if (raised_)
            co_return;
        // The raise may come from any thread: the timer is woken on its own executor.
        waiter_ = [timer] { asio::post(timer->get_executor(), [timer] { timer->cancel(); }); };
    }
    // However the wait ends, a later raise no longer reaches its executor.
    struct Forget {
        Interrupt& interrupt;
        ~Forget()
        {
            std::lock_guard lock(interrupt.mutex_);
            interrupt.waiter_ = nullptr;
        }
    } forget{*this};
    boost::system::error_code ignored;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

void Interrupt::release()
{
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    released_changed_.notify_all();
}

void Interrupt::hold()
{
    std::unique_lock lock(mutex_);
    released_changed_.wait(lock, [this] { return released_; });
}

void take_interrupt(Interrupt& interrupt, AfterInterrupt after)
{
    interrupt.raise();
    if (after == AfterInterrupt::end_process)
        interrupt.hold();
}

InterruptHandler::InterruptHandler(const asio::any_io_executor& executor)
    : interrupt_(std::make_shared<Interrupt>()), platform_(install(interrupt_, executor))
{
}

InterruptHandler::~InterruptHandler() = default;

}  // namespace sc2v
