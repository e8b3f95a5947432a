#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace sc2v {

// Something that happens once and that any number may wait for, each in its own way: a task's
// end, the interrupt. Everything here may be called from any thread.
class Event {
public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // A registration of `watch`: while it lives, the event calls its function once it happens.
    // Ending it (destroying or resetting it) removes the function; a call already under way on
    // another thread may still run once. It must not outlive its event.
    class [[nodiscard]] Watch {
    public:
        Watch() = default;
        Watch(Watch&& other) noexcept;
        Watch& operator=(Watch&& other) noexcept;
        ~Watch() { reset(); }

        // Ends the registration now.
        void reset();

    private:
        friend class Event;
        Watch(const Event* event, std::uint64_t id) : event_(event), id_(id) {}
        const Event* event_ = nullptr;
        std::uint64_t id_ = 0;
    };

    // Makes the event happen and calls every watch's function, on this thread; true the first
    // time, false (changing nothing) once it has happened.
    bool set();

    // True once the event has happened.
    bool is_set() const;

    // Calls `notify` once the event happens, on the thread that makes it happen, or at once on
    // this thread when it already has; as many watches as wanted, each removed with its `Watch`.
    Watch watch(std::function<void()> notify) const;

    // Completes once the event has happened (at once when it has), or when the awaiting
    // operation is cancelled; `is_set` tells which. Any number may wait at once. The event must
    // outlive the wait.
    boost::asio::awaitable<void> wait() const;

private:
    struct Watcher {
        std::uint64_t id;
        std::function<void()> notify;
    };
    void remove(std::uint64_t id) const;

    mutable std::mutex mutex_;
    bool set_ = false;
    mutable std::vector<Watcher> watchers_;
    mutable std::uint64_t next_id_ = 1;
};

}  // namespace sc2v
