#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "platform/console.hpp"
#include "runtime/event.hpp"

namespace sc2v {

// A request from outside to end the game once it has been started: Ctrl+C, the console window
// closing, the system ending the session. The game lifecycle watches it and ends with
// "interrupted", after which the program cleans up as after any game: the API disconnected, the
// game process stopped. Everything here may be called from any thread.
class Interrupt {
public:
    Interrupt() = default;
    Interrupt(const Interrupt&) = delete;
    Interrupt& operator=(const Interrupt&) = delete;

    // Raises the interrupt; true the first time, false when it had already been raised (which
    // changes nothing).
    bool raise() { return raised_.set(); }

    // True once the interrupt has been raised.
    bool raised() const { return raised_.is_set(); }

    // Completes once the interrupt has been raised (at once when it has), or when the awaiting
    // operation is cancelled; `raised` tells which. Any number may wait at once.
    boost::asio::awaitable<void> wait() const { return raised_.wait(); }

    // Calls `notify` once the interrupt has been raised, on the thread that raised it, or at
    // once when it has been, for as long as the returned watch lives; any number may watch
    // (see `Event::Watch`).
    Event::Watch on_raise(std::function<void()> notify) const { return raised_.watch(std::move(notify)); }

private:
    Event raised_;
};

// Where the program's run is, as an interrupt finds it.
enum class RunPhase {
    lobby,     // before the game's start: nothing to clean up
    game,      // from the game's start to the end of the game lifecycle
    clean_up,  // the end of the game, the API disconnected, the game stopped, the record finished
    ended,     // the record finished: nothing is left to do but exit
};

// How the platform goes on with the program once its handler of an interrupt has returned.
enum class InterruptKind {
    request,      // it goes on (Ctrl+C, Ctrl+Break, a signal)
    process_end,  // it ends the process (the console window closing, signing out, shutting down)
};

// What the program does with an interrupt.
enum class InterruptAction {
    // The record of the last game is finished ("Game: not started", "Ended: interrupted", the
    // status the platform gives a program that an interrupt ends), and the platform ends the
    // program as it would have without a handler.
    end_in_lobby,
    // The interrupt is raised: the game lifecycle, or the end of the game, ends, and the clean-up
    // runs as after any game.
    end_game,
    // As `end_game`, and the platform's handler is held until the record is finished, since the
    // process ends as soon as it returns.
    end_game_and_hold,
    // The player insists: the game is ended at once, the record ends "interrupted again" with
    // status 1, and so does the program, however far the clean-up has come.
    end_at_once,
    // Nothing is left to do: the platform ends the program as it would have without a handler.
    leave_to_platform,
};

// What the program does with an interrupt of `kind` in `phase`; `first` when no interrupt has
// been taken since the game started.
InterruptAction interrupt_action(RunPhase phase, InterruptKind kind, bool first);

// Ends the running game at once, without waiting for it (see `Game::kill_now`); safe from any
// thread. Built by the main sequence from the game it owns.
using EndGameNow = std::function<void()>;

// The program's one handler of interrupts, for its whole run: it holds the phase the run is in
// and answers each interrupt as `interrupt_action` says, on the thread that delivers it (the
// platform's, see `InterruptSource`; a test's). Everything here may be called from any thread.
class InterruptHandler {
public:
    // A handler in the lobby phase, whose record of the last game is `console`'s; `console` must
    // outlive it.
    explicit InterruptHandler(ProgramConsole& console) : console_(console) {}
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;

    // Moves the run on to `phase`; the `ended` phase lets go of every handler held.
    void enter(RunPhase phase);

    // The running game within reach of an insisting player, for as long as it lives.
    class [[nodiscard]] GameInReach {
    public:
        GameInReach(GameInReach&& other) noexcept : handler_(std::exchange(other.handler_, nullptr)) {}
        GameInReach& operator=(GameInReach&&) = delete;
        // Takes the game out of reach, once a call of it under way has returned.
        ~GameInReach();

    private:
        friend class InterruptHandler;
        explicit GameInReach(InterruptHandler* handler) : handler_(handler) {}
        InterruptHandler* handler_;
    };

    // Puts `end_game_now` within reach of `end_at_once` while the returned object lives; the game
    // it ends must outlive that object. Throws `std::logic_error` when a game is in reach already.
    GameInReach reach_game(EndGameNow end_game_now);

    // Takes an interrupt of `kind` delivered by the platform, which ends a program with
    // `platform_status` when an interrupt ends it, and does what `interrupt_action` says, all
    // but what is left to the platform: ending the process (`end_in_lobby`, `leave_to_platform`)
    // and holding its handler (`end_game_and_hold`, see `hold`). Yields that action; with
    // `end_at_once`, does not return.
    InterruptAction take(InterruptKind kind, int platform_status);

    // Blocks the calling thread until the run has ended (see `enter`) or `at_most` has passed.
    void hold(std::chrono::steady_clock::duration at_most = std::chrono::steady_clock::duration::max());

    // The interrupt that the game lifecycle and the end of the game watch.
    Interrupt& interrupt() { return interrupt_; }

private:
    [[noreturn]] void end_at_once();

    ProgramConsole& console_;
    Interrupt interrupt_;
    std::mutex mutex_;
    std::condition_variable ended_;
    RunPhase phase_ = RunPhase::lobby;
    bool taken_in_game_ = false;
    // Guarded by its own lock, held while it runs, so that `GameInReach` waits for it.
    std::mutex reach_mutex_;
    EndGameNow end_game_now_;
};

// The platform's source of interrupts, delivering each to a handler while this lives: SIGINT,
// SIGTERM and SIGHUP, taken on a thread of their own, so that a main thread that is busy or
// blocked does not keep them waiting (they are blocked on the thread that makes the source and on
// the threads it starts afterwards: the source is made and destroyed by the main thread, before
// it starts any other); on Windows, the console's control events (Ctrl+C,
// Ctrl+Break, the window closing) and the session's end (signing out, shutting down), which a
// hidden window of its own learns on a thread of its own and holds for at most 5 s until the
// record is finished. A signal or a handler that the platform refuses leaves those interrupts
// as they were, and so does a signal that was ignored when the source was made (the program was
// started under `nohup`, or in the background): it stays ignored. Once the source is gone, each
// signal is handled as it was before, once the calls under way have returned (all but one held,
// which stays held).
class InterruptSource {
public:
    // Starts delivering to `handler`, which must outlive the source.
    explicit InterruptSource(InterruptHandler& handler);
    ~InterruptSource();
    InterruptSource(const InterruptSource&) = delete;
    InterruptSource& operator=(const InterruptSource&) = delete;

private:
    // The platform's part, in interrupt_posix.cpp or interrupt_windows.cpp.
    struct Platform;
    std::unique_ptr<Platform> platform_;
};

}  // namespace sc2v
