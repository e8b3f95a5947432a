#include <pthread.h>
#include <signal.h>

#include <cstdlib>

#include <boost/asio/signal_set.hpp>

#include "main/ending_signals_posix.hpp"
#include "main/lobby_interrupt.hpp"

namespace asio = boost::asio;

namespace sc2v {

namespace {

// Ends the process as `signal` itself would have, once the record is finished: with the
// signal's default handling, which the shell reports as 128 plus the signal's number.
[[noreturn]] void end_by(ProgramConsole& console, int signal)
{
    finish_record_at_interrupt(console, 128 + signal);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);  // not reached: the signal has ended the process
}

}  // namespace

// Taken by Asio, which leaves a signal to its default handling once the set is gone.
struct LobbyInterrupt::Platform {
    explicit Platform(const asio::any_io_executor& executor) : signals(executor) {}

    asio::signal_set signals;
};

std::unique_ptr<LobbyInterrupt::Platform, LobbyInterrupt::Remove> LobbyInterrupt::install(
    const asio::any_io_executor& executor, ProgramConsole& console)
{
    std::unique_ptr<Platform, Remove> platform(new Platform(executor));
    add_ending_signals(platform->signals);
    platform->signals.async_wait([&console](const boost::system::error_code& error, int signal) {
        if (!error)
            end_by(console, signal);
    });
    return platform;
}

void LobbyInterrupt::Remove::operator()(Platform* platform) const
{
    delete platform;
}

}  // namespace sc2v
