#include "runtime/event.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace sc2v {

Event::Watch::Watch(Watch&& other) noexcept
    : event_(std::exchange(other.event_, nullptr)), id_(std::exchange(other.id_, 0))
{
}

Event::Watch& Event::Watch::operator=(Watch&& other) noexcept
{
    if (this != &other) {
        reset();
        event_ = std::exchange(other.event_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void Event::Watch::reset()
{
    if (auto* event = std::exchange(event_, nullptr))
        event->remove(id_);
}

bool Event::set()
{
    std::vector<Watcher> watchers;
    {
        std::lock_guard lock(mutex_);
        if (set_)
            return false;
        set_ = true;
        watchers.swap(watchers_);
    }
    for (auto& watcher : watchers)
        watcher.notify();
    return true;
}

bool Event::is_set() const
{
    std::lock_guard lock(mutex_);
    return set_;
}

Event::Watch Event::watch(std::function<void()> notify) const
{
    {
        std::lock_guard lock(mutex_);
        if (!set_) {
            auto id = next_id_++;
            watchers_.push_back({id, std::move(notify)});
            return Watch(this, id);
        }
    }
    notify();
    return Watch();
}

void Event::remove(std::uint64_t id) const
{
    std::lock_guard lock(mutex_);
    std::erase_if(watchers_, [id](const Watcher& watcher) { return watcher.id == id; });
}

boost::asio::awaitable<void> Event::wait() const
{
    namespace asio = boost::asio;
    // The wait is a timer that never expires, cancelled on its own executor when the event happens.
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                      asio::steady_timer::time_point::max());
    auto watching = watch([timer] { asio::post(timer->get_executor(), [timer] { timer->cancel(); }); });
    if (is_set())
        co_return;
    boost::system::error_code ignored;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace sc2v
