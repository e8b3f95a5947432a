#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/console.hpp"

namespace sc2v {

// What the program asks of the system for the time of a game, from the game's launch to the end
// of the clean-up after it: made before the game starts, what it asked undone when it ends, and
// each call and its result noted in the record through `record`. On Windows:
// - the system's timer at 1 ms (timeBeginPeriod(1), undone with timeEndPeriod(1)), so that the
//   pause before a step ends within a millisecond of its time rather than on the next tick of a
//   15.625 ms clock; kept while no window of the process shows (the process opts out, for the
//   rest of its life, of the power throttling that would ignore the request then). The record
//   gives the timer's range and the resolution the system reports after each call, where the
//   system tells it;
// - QuickEdit off on the console, when standard input is one, so that a click in its window
//   starts no selection (which holds every write to the console, the clean-up's with them, until
//   it ends); the console's input mode is put back as it was. No console, a standard input that is
//   not one, or a console lost meanwhile: left alone, without failure.
// Elsewhere it does nothing.
class GameTuning {
public:
    explicit GameTuning(ConsoleOutput& record);
    ~GameTuning();  // NOLINT(performance-trivially-destructible): it undoes its requests on Windows
    GameTuning(const GameTuning&) = delete;
    GameTuning& operator=(const GameTuning&) = delete;

    // Puts the timer and the console back as they were, once, from any thread: what the
    // destructor does, for a process that is about to end without it (the player insisting).
    void put_back() noexcept;

private:
    // Windows' alone: elsewhere there is nothing to undo.
    [[maybe_unused]] ConsoleOutput& record_;
    [[maybe_unused]] bool timer_raised_ = false;      // timeBeginPeriod granted, to be undone
    [[maybe_unused]] void* console_input_ = nullptr;  // the console's input, whose mode was changed
    std::optional<std::uint32_t> old_mode_;           // its mode before, to be put back
    [[maybe_unused]] std::atomic<bool> put_back_ = false;
};

}  // namespace sc2v
