#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "common/error.hpp"
#include "runtime/event.hpp"

namespace sc2v {

// What an exception that escaped a task says: its `what()`, or "an unknown exception" for one
// that is not a `std::exception`.
inline std::string describe_exception(const std::exception_ptr& exception)
{
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown exception";
    }
}

// How a task ended: with success, with an error value, or abnormally (an exception
// escaped it, or the runtime dropped it before it ended).
class TaskOutcome {
public:
    struct Abnormal {
        std::string what;
    };

    static TaskOutcome success() { return TaskOutcome(Result<void>{}); }
    static TaskOutcome failure(Error error) { return TaskOutcome(Result<void>(fail(std::move(error)))); }
    static TaskOutcome abnormal(std::string what) { return TaskOutcome(Abnormal{std::move(what)}); }

    bool is_abnormal() const noexcept { return std::holds_alternative<Abnormal>(value_); }
    bool is_success() const noexcept { return !is_abnormal() && std::get<Result<void>>(value_).has_value(); }

    // The task's error; only for an outcome that is neither a success nor abnormal.
    const Error& error() const { return std::get<Result<void>>(value_).error(); }

    // Why the task ended abnormally; only for an abnormal outcome. Read by tests alone: the
    // program drops the reason.
    const std::string& abnormal_reason() const { return std::get<Abnormal>(value_).what; }

private:
    explicit TaskOutcome(std::variant<Result<void>, Abnormal> value) : value_(std::move(value)) {}
    std::variant<Result<void>, Abnormal> value_;
};

namespace detail {

// What a task and its handles share: the outcome, once there is one, and its end as an event.
class TaskState {
public:
    // Records the outcome and makes the end happen; false, changing nothing, when there already is one.
    bool complete(TaskOutcome outcome)
    {
        {
            std::lock_guard lock(mutex_);
            if (outcome_)
                return false;
            outcome_ = std::move(outcome);
        }
        ended_.set();
        return true;
    }

    bool done() const
    {
        std::lock_guard lock(mutex_);
        return outcome_.has_value();
    }

    std::optional<TaskOutcome> outcome() const
    {
        std::lock_guard lock(mutex_);
        return outcome_;
    }

    // Happens once the outcome has been recorded.
    const Event& ended() const { return ended_; }

private:
    mutable std::mutex mutex_;
    std::optional<TaskOutcome> outcome_;
    Event ended_;
};

// Completion handler of a spawned task. If the runtime destroys it without calling it
// (the task was dropped at shutdown), the task counts as cancelled.
class TaskCompletion {
public:
    explicit TaskCompletion(std::shared_ptr<TaskState> state) : state_(std::move(state)) {}
    TaskCompletion(TaskCompletion&& other) noexcept : state_(std::move(other.state_)) {}
    TaskCompletion& operator=(TaskCompletion&&) = delete;
    ~TaskCompletion()
    {
        if (state_)
            state_->complete(TaskOutcome::abnormal("task was cancelled"));
    }

    void operator()(std::exception_ptr exception, Result<void> result)
    {
        auto state = std::move(state_);
        if (exception)
            state->complete(TaskOutcome::abnormal("task failed: " + describe_exception(exception)));
        else if (result)
            state->complete(TaskOutcome::success());
        else
            state->complete(TaskOutcome::failure(std::move(result.error())));
    }

private:
    std::shared_ptr<TaskState> state_;
};

}  // namespace detail

// The handle of a spawned task. Awaiting it tells when and how the task ended;
// releasing it detaches the task, which goes on running.
class TaskHandle {
public:
    explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

    // True once the task has ended.
    bool done() const { return state_->done(); }

    // The outcome, once the task has ended.
    std::optional<TaskOutcome> outcome() const { return state_->outcome(); }

    // Calls `notify` once the task has ended, on the thread where it ended, or at once on this
    // thread when it already has, for as long as the returned watch lives (see `Event::Watch`).
    // Any number may watch.
    Event::Watch on_end(std::function<void()> notify) const
    {
        return state_->ended().watch(std::move(notify));
    }

    // Completes when the task has ended, or when the awaiting operation is cancelled;
    // `done()` tells which. Any number may wait, and the handle may be waited on again afterwards.
    boost::asio::awaitable<void> wait() const { return wait_on(state_); }

private:
    // Keeps the state for as long as the wait lasts.
    static boost::asio::awaitable<void> wait_on(std::shared_ptr<detail::TaskState> state)
    {
        co_await state->ended().wait();
    }

    std::shared_ptr<detail::TaskState> state_;
};

// Starts `task` on its own strand of `executor` and yields its handle.
template <typename Executor>
TaskHandle spawn_task(const Executor& executor, boost::asio::awaitable<Result<void>> task)
{
    auto state = std::make_shared<detail::TaskState>();
    boost::asio::co_spawn(boost::asio::make_strand(executor), std::move(task), detail::TaskCompletion(state));
    return TaskHandle(std::move(state));
}

}  // namespace sc2v
