#include "network/task_end.hpp"

#include <exception>
#include <utility>

#include "platform/game_log.hpp"
#include "runtime/task.hpp"

namespace sc2v {

namespace {

// Notes the task's cancellation unless the task ended first: a task the runtime drops at its
// shutdown is destroyed where it waits, its locals with it.
class CancellationNote {
public:
    explicit CancellationNote(const std::string& name) : name_(name) {}
    CancellationNote(const CancellationNote&) = delete;
    CancellationNote& operator=(const CancellationNote&) = delete;
    ~CancellationNote()
    {
        if (!ended_)
            log_note(name_ + " cancelled as the program ended");
    }

    void ended() noexcept { ended_ = true; }

private:
    const std::string& name_;
    bool ended_ = false;
};

}  // namespace

boost::asio::awaitable<Result<void>> noting_end(std::string name, std::string success,
                                                boost::asio::awaitable<Result<void>> task)
{
    CancellationNote cancellation(name);
    Result<void> outcome;
    try {
        outcome = co_await std::move(task);
    } catch (...) {
        cancellation.ended();
        log_note(name + " ended abnormally: " + describe_exception(std::current_exception()));
        throw;
    }
    cancellation.ended();
    if (outcome)
        log_note(name + " ended: " + success);
    else
        log_note(name + " ended with an error: " + render_detailed(outcome.error()));
    co_return outcome;
}

}  // namespace sc2v
