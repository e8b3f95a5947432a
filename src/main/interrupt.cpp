#include "main/interrupt.hpp"

#include <cstdlib>

#include "game/game.hpp"

namespace sc2v {

bool Interrupt::raise()
{
    return raised_.set();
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

namespace {

// The player insists: the game goes at once and the record is ended before the program,
// however far the clean-up has come.
[[noreturn]] void end_insisted(ProgramConsole* console)
{
    if (console) {
        kill_games_at_once(*console);
        console->finish_record({}, "interrupted again", 1);
    }
    std::_Exit(1);
}

}  // namespace

void take_interrupt(Interrupt& interrupt, AfterInterrupt after)
{
    bool first = interrupt.raise();
    if (after == AfterInterrupt::end_process)
        interrupt.hold();
    else if (!first)
        end_insisted(interrupt.console());
}

InterruptHandler::InterruptHandler(const boost::asio::any_io_executor& executor, ProgramConsole& console)
    : interrupt_(std::make_shared<Interrupt>(console)), platform_(install(interrupt_, executor))
{
}

InterruptHandler::~InterruptHandler() = default;

}  // namespace sc2v
