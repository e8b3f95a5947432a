#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "platform/console.hpp"
#include "runtime/event.hpp"

namespace sc2v {

// A request from outside to end the program once the game has been started: Ctrl+C, the
// console window closing, the system ending the session. The game lifecycle watches it and
// ends with "interrupted", after which the program cleans up as after any game: the API
// disconnected, the game process stopped. Everything here may be called from any thread.
class Interrupt {
public:
    Interrupt() = default;
    // An interrupt whose player, insisting, has the games stopped and `console`'s record of the
    // last game finished (see `take_interrupt`); `console` must outlive it.
    explicit Interrupt(ProgramConsole& console) : console_(&console) {}
    Interrupt(const Interrupt&) = delete;
    Interrupt& operator=(const Interrupt&) = delete;

    // Raises the interrupt; true the first time, false when it had already been raised (which
    // changes nothing).
    bool raise();

    // True once the interrupt has been raised.
    bool raised() const { return raised_.is_set(); }

    // Completes once the interrupt has been raised (at once when it has), or when the awaiting
    // operation is cancelled; `raised` tells which. Any number may wait at once.
    boost::asio::awaitable<void> wait() const { return raised_.wait(); }

    // Calls `notify` once the interrupt has been raised, on the thread that raised it, or at
    // once when it has been, for as long as the returned watch lives; any number may watch
    // (see `Event::Watch`).
    Event::Watch on_raise(std::function<void()> notify) const { return raised_.watch(std::move(notify)); }

    // Lets a thread held by `hold` go. A seam for tests: the program never calls it, since a
    // handler held there ends with the process, once the clean-up, the report and the record
    // of the game are done.
    void release();

    // Blocks the calling thread until `release`.
    void hold();

    // The console whose record a further interrupt finishes, if any.
    ProgramConsole* console() const { return console_; }

private:
    ProgramConsole* console_ = nullptr;
    Event raised_;
    std::mutex mutex_;
    std::condition_variable released_changed_;
    bool released_ = false;
};

// What the system does once the platform's handler of an interrupt has returned.
enum class AfterInterrupt {
    carry_on,     // the program goes on (Ctrl+C, Ctrl+Break, a signal)
    end_process,  // the process is ended (the console window closing, logoff, shutdown)
};

// What the platform's handler does with an interrupt: raises `interrupt`, and when the system
// ends the process as soon as the handler returns, holds the handler (until `release`, which
// the program leaves to its own end), so that the game is stopped and the program has
// finished before the process ends. A further interrupt that leaves the program going
// (Ctrl+C, Ctrl+Break, a signal) is the player insisting: it ends the game at once, ends the
// record of the last game on the interrupt's console ("interrupted again", status 1) and then
// the process with status 1, however far the clean-up has come. An interrupt without a console
// (a test's) ends the process alone.
void take_interrupt(Interrupt& interrupt, AfterInterrupt after);

// The platform's handler of interrupts, installed while this lives: from just before the game
// is started to the end of the clean-up after it. It takes SIGINT, SIGTERM and SIGHUP, or on
// Windows the console's control events (Ctrl+C, Ctrl+Break, the window closing, logoff,
// shutdown), each through `take_interrupt`. Before it is made and once it is gone, an
// interrupt ends the program at once, as the platform does. A signal or a handler that the
// platform refuses leaves those interrupts as they were, and so does a signal that was
// ignored when the handler was made (the program was started under `nohup`, or in the
// background): it stays ignored. Once the handler is gone, each signal is handled as it was
// before.
class InterruptHandler {
public:
    // Installs the handler; signals are taken on `executor`. Its interrupt has `console`'s
    // record finished when the player insists; `console` must outlive the handler.
    InterruptHandler(const boost::asio::any_io_executor& executor, ProgramConsole& console);
    // Removes the handler, waiting for its calls under way to end, except a call held by
    // `take_interrupt`, which stays held.
    ~InterruptHandler();
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;

    Interrupt& interrupt() { return *interrupt_; }

private:
    // The platform's part, in interrupt_posix.cpp or interrupt_windows.cpp: `install` installs
    // the handler, which raises `interrupt`; deleting it removes the handler.
    struct Platform;
    struct Remove {
        void operator()(Platform* platform) const;
    };
    static std::unique_ptr<Platform, Remove> install(const std::shared_ptr<Interrupt>& interrupt,
                                                     const boost::asio::any_io_executor& executor);

    std::shared_ptr<Interrupt> interrupt_;
    std::unique_ptr<Platform, Remove> platform_;
};

}  // namespace sc2v
