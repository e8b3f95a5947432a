#include <signal.h>

#include <boost/asio/signal_set.hpp>

#include "main/interrupt.hpp"

namespace asio = boost::asio;

namespace sc2v {

// The signals that ask a program to end: Ctrl+C on its terminal, a plain kill, the terminal
// going away. Taken by Asio, which restores their default handling once the set is gone.
struct InterruptHandler::Platform {
    explicit Platform(const asio::any_io_executor& executor) : signals(executor) {}
    asio::signal_set signals;
};

std::unique_ptr<InterruptHandler::Platform, InterruptHandler::Remove> InterruptHandler::install(
    const std::shared_ptr<Interrupt>& interrupt, const asio::any_io_executor& executor)
{
    std::unique_ptr<Platform, Remove> platform(new Platform(executor));
    boost::system::error_code refused;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        platform->signals.add(signal, refused);
    // Signals after the first are kept by the set unanswered, and dropped with it.
    platform->signals.async_wait([interrupt](const boost::system::error_code& error, int) {
        if (!error)
            take_interrupt(*interrupt, AfterInterrupt::carry_on);
    });
    return platform;
}

void InterruptHandler::Remove::operator()(Platform* platform) const
{
    delete platform;
}

}  // namespace sc2v
