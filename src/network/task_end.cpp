#include "network/task_end.hpp"

#include <exception>
#include <string>
#include <utility>

#include <boost/asio/error.hpp>

#include "runtime/task.hpp"

namespace sc2v {

namespace {

// Notes the task's cancellation unless the task ended first. It is one of the task's
// parameters, so that the task's frame holds it from the moment the task is made: the runtime
// drops a task unfinished at its shutdown, before it ever ran or where it waits, and either way
// destroys the frame with what it holds.
class CancellationNote {
public:
    CancellationNote(ConsoleOutput& console, std::string name) : console_(&console), name_(std::move(name)) {}
    CancellationNote(CancellationNote&& other) noexcept
        : console_(other.console_), name_(std::move(other.name_)), armed_(std::exchange(other.armed_, false))
    {
    }
    CancellationNote& operator=(CancellationNote&&) = delete;
    ~CancellationNote()
    {
        if (armed_)
            console_->note(name_ + " cancelled as the program ended");
    }

    ConsoleOutput& console() const { return *console_; }
    const std::string& name() const { return name_; }
    void ended() noexcept { armed_ = false; }

private:
    ConsoleOutput* console_;
    std::string name_;
    bool armed_ = true;
};

boost::asio::awaitable<Result<void>> run_and_note_end(CancellationNote note, std::string success,
                                                      boost::asio::awaitable<Result<void>> task)
{
    Result<void> outcome;
    try {
        outcome = co_await std::move(task);
    } catch (...) {
        note.ended();
        note.console().note(note.name() +
                            " ended abnormally: " + describe_exception(std::current_exception()));
        throw;
    }
    note.ended();
    if (outcome)
        note.console().note(note.name() + " ended: " + success);
    else
        note.console().note(note.name() + " ended with an error: " + render_detailed(outcome.error()));
    co_return outcome;
}

}  // namespace

void note_reset(ConsoleOutput& console, std::string_view name, std::string_view peer, const Error& error)
{
    if (error.code() == std::error_code(boost::system::error_code(boost::asio::error::connection_reset)))
        console.note(std::string(name) + ": " + std::string(peer) + " reset its connection");
}

boost::asio::awaitable<Result<void>> with_end_noted(ConsoleOutput& console, std::string name,
                                                    std::string success,
                                                    boost::asio::awaitable<Result<void>> task)
{
    return run_and_note_end(CancellationNote(console, std::move(name)), std::move(success), std::move(task));
}

}  // namespace sc2v
