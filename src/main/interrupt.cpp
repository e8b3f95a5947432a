#include "main/interrupt.hpp"

#include <cstdlib>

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

void take_interrupt(Interrupt& interrupt, AfterInterrupt after)
{
    bool first = interrupt.raise();
    if (after == AfterInterrupt::end_process)
        interrupt.hold();
    else if (!first)
        std::_Exit(1);
}

InterruptHandler::InterruptHandler(const boost::asio::any_io_executor& executor)
    : interrupt_(std::make_shared<Interrupt>()), platform_(install(interrupt_, executor))
{
}

InterruptHandler::~InterruptHandler() = default;

}  // namespace sc2v
