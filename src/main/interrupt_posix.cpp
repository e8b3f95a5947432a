#include <signal.h>

#include <utility>
#include <vector>

#include <boost/asio/signal_set.hpp>

#include "main/ending_signals_posix.hpp"
#include "main/interrupt.hpp"

namespace asio = boost::asio;

namespace sc2v {

namespace {

// Takes every signal the set catches through `take_interrupt`, one after another, as long as
// the set lives.
void take_signals(const std::shared_ptr<asio::signal_set>& signals,
                  const std::shared_ptr<Interrupt>& interrupt)
{
    signals->async_wait(
        [weak = std::weak_ptr(signals), interrupt](const boost::system::error_code& error, int) {
            auto alive = weak.lock();
            if (error || !alive)
                return;
            take_interrupt(*interrupt, AfterInterrupt::carry_on);
            take_signals(alive, interrupt);
        });
}

}  // namespace

// The signals that ask a program to end, taken by Asio, which leaves a signal to its default
// handling once the set is gone: each one's handling from before is put back after it.
struct InterruptHandler::Platform {
    explicit Platform(const asio::any_io_executor& executor)
        : signals(std::make_shared<asio::signal_set>(executor))
    {
    }
    ~Platform()
    {
        boost::system::error_code ignored;
        signals->clear(ignored);
        for (const auto& [signal, action] : before)
            ::sigaction(signal, &action, nullptr);
    }
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    std::shared_ptr<asio::signal_set> signals;
    // The signals the set took, each with its handling from before.
    std::vector<std::pair<int, struct sigaction>> before;
};

std::unique_ptr<InterruptHandler::Platform, InterruptHandler::Remove> InterruptHandler::install(
    const std::shared_ptr<Interrupt>& interrupt, const asio::any_io_executor& executor)
{
    std::unique_ptr<Platform, Remove> platform(new Platform(executor));
    platform->before = add_ending_signals(*platform->signals);
    take_signals(platform->signals, interrupt);
    return platform;
}

void InterruptHandler::Remove::operator()(Platform* platform) const
{
    delete platform;
}

}  // namespace sc2v
