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
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/error.hpp"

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

// What a task and its handle share: the outcome, once there is one, and the one waiter.
class TaskState {
public:
    // Records the outcome and calls the waiter; false, changing nothing, when there already is one.
    bool complete(TaskOutcome outcome)
    {
        std::function<void()> waiter;
        {
            std::lock_guard lock(mutex_);
            if (outcome_)
                return false;
            outcome_ = std::move(outcome);
            waiter = std::exchange(waiter_, nullptr);
        }
        if (waiter)
            waiter();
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

    // Registers the one waiter (none when empty), replacing any earlier one; false when the
    // task has already ended. A waiter being called may still run once after it was replaced.
    bool set_waiter(std::function<void()> waiter)
    {
        std::lock_guard lock(mutex_);
        if (outcome_)
            return false;
        waiter_ = std::move(waiter);
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::optional<TaskOutcome> outcome_;
    std::function<void()> waiter_;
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
    // thread when it already has. It replaces any earlier `notify` and `wait`; an empty one
    // removes it (though one already being called may still run). Cheap enough to watch a task
    // for as long as it runs, which is what the game lifecycle does.
    void on_end(std::function<void()> notify) const
    {
        if (!state_->set_waiter(notify) && notify)
            notify();
    }

    // Completes when the task has ended, or when the awaiting operation is cancelled;
    // `done()` tells which. The handle may be waited on again afterwards. It takes the place
    // of any `on_end`, and however it ends, the task's end no longer reaches its executor.
    boost::asio::awaitable<void> wait() const
    {
        auto timer = std::make_shared<boost::asio::steady_timer>(
            co_await boost::asio::this_coro::executor, boost::asio::steady_timer::time_point::max());
        bool pending = state_->set_waiter(
            [timer] { boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); }); });
        if (!pending)
            co_return;
        struct Forget {
            detail::TaskState& state;
            ~Forget() { state.set_waiter(nullptr); }
        } forget{*state_};
        boost::system::error_code ignored;
        co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    }

private:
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
