#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "main/interrupt.hpp"

namespace asio = boost::asio;

namespace sc2v {

namespace {

// Adds to `signals` the signals that ask a program to end (Ctrl+C on its terminal, a plain
// kill, the terminal going away), except those ignored when this program started, which stay
// ignored as whoever started it wished. Yields the signals the set took, each with its handling
// from before.
std::vector<std::pair<int, struct sigaction>> add_ending_signals(asio::signal_set& signals)
{
    std::vector<std::pair<int, struct sigaction>> taken;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
            continue;
        boost::system::error_code refused;
        signals.add(signal, refused);
        if (!refused)
            taken.emplace_back(signal, action);
    }
    return taken;
}

// Ends the process as `signal` itself would have: with the signal's default handling, which
// the shell reports as 128 plus the signal's number.
[[noreturn]] void end_by(int signal)
{
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);  // not reached: the signal has ended the process
}

// Hands every signal the set catches to `handler`, one after another, as long as the set lives.
void take_signals(asio::signal_set& signals, InterruptHandler& handler)
{
    signals.async_wait([&signals, &handler](const boost::system::error_code& error, int signal) {
        if (error)
            return;
        auto action = handler.take(InterruptKind::request, 128 + signal);
        if (action == InterruptAction::end_in_lobby || action == InterruptAction::leave_to_platform)
            end_by(signal);
        take_signals(signals, handler);
    });
}

}  // namespace

// The signals, taken by Asio on a context and a thread of their own. They are blocked on every
// other thread started from the thread that made the source (the main thread, before any other),
// so that the system hands them to that thread alone: a thread blocked where a signal cannot wake
// it (a disk that does not answer) would otherwise keep one waiting. Asio leaves a signal to its
// default handling once the set is gone: each one's handling from before is put back after it.
struct InterruptSource::Platform {
    asio::io_context context{1};
    asio::signal_set signals{context};
    // The signals the set took, each with its handling from before.
    std::vector<std::pair<int, struct sigaction>> before;
    sigset_t taken;
    sigset_t mask_before;  // the making thread's
    std::thread thread;
};

InterruptSource::InterruptSource(InterruptHandler& handler) : platform_(std::make_unique<Platform>())
{
    platform_->before = add_ending_signals(platform_->signals);
    sigemptyset(&platform_->taken);
    for (const auto& [signal, action] : platform_->before)
        sigaddset(&platform_->taken, signal);
    ::pthread_sigmask(SIG_BLOCK, &platform_->taken, &platform_->mask_before);
    take_signals(platform_->signals, handler);
    // Ready once its thread takes the signals: none sent after this returns is missed.
    std::promise<void> taking;
    auto ready = taking.get_future();
    platform_->thread = std::thread([platform = platform_.get(), taking = std::move(taking)]() mutable {
        ::pthread_sigmask(SIG_UNBLOCK, &platform->taken, nullptr);
        asio::post(platform->context, [&taking] { taking.set_value(); });
        platform->context.run();
    });
    ready.wait();
}

InterruptSource::~InterruptSource()
{
    platform_->context.stop();
    platform_->thread.join();
    boost::system::error_code ignored;
    platform_->signals.clear(ignored);
    for (const auto& [signal, action] : platform_->before)
        ::sigaction(signal, &action, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &platform_->mask_before, nullptr);
}

}  // namespace sc2v
