#pragma once

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "lobby/installation.hpp"
#include "main/game_summary.hpp"
#include "main/interrupt.hpp"
#include "platform/console.hpp"
#include "runtime/runtime.hpp"

namespace sc2v {

// How the main sequence ended: the lobby's or the game's error, the missing game build at
// which the lobby stopped, or nothing (a game always ends with an error, so nothing is never
// what a run comes to in practice).
using RunOutcome = Result<std::optional<MissingGameBuild>>;

// The main sequence, talking with the player on `console`: the console window named after the
// program and its version, the settings, the lobby, the check that the game's ports are free
// (a held one ends the run before the game starts), one game, and the clean-up after it (its
// error printed alone, the game's end as `end_game` has it: the result, the replay, the hold;
// the API disconnected, the game process stopped). The game launcher, the
// API client and the relay print their progress on `console` too. Once the game has been
// started, a failed write to the console's standard output is kept for the end, so that the
// clean-up runs to its end. Gathers what the summary of the game tells into `tally` as it goes.
// Tells `interrupts` where the run is: the game's start puts the game within its reach (until
// the game has been stopped) and the game's phase begins; the end of the game lifecycle begins
// the clean-up's.
boost::asio::awaitable<RunOutcome> run(Runtime& runtime, ProgramConsole& console, GameTally& tally,
                                       InterruptHandler& interrupts);

// The program's end, once `run` has ended and the runtime's tasks have: the outcome on
// `console` (the missing game build's message on standard output, or the error report on
// standard error), `console`'s record of the last game finished with the summary of `tally`, which
// ends the run for `interrupts`, and a console window of the program's own held until the player
// has read it. Yields the exit
// status: 0, or 1 for an error or a missing game build. A write to standard output that failed
// once the game had started makes the end a fatal stop instead, after the error report
// (status 101, "failed printing to stdout: " and the platform's error).
int end_program(ProgramConsole& console, const RunOutcome& outcome, const GameTally& tally,
                InterruptHandler& interrupts);

}  // namespace sc2v
