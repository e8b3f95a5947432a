#pragma once

#include <cstdint>
#include <span>

namespace sc2v {

// A player who starts the program from Explorer gets a console window of the program's own,
// which closes the moment the program exits, taking the report of what went wrong with it.

// True when the console window closes with the program: the program is the only process on
// its console (`console_processes`, as the platform lists them; empty when there is no
// console or no list), which is never so in a terminal, whose shell shares the console; and
// its standard streams are all that console (`streams_on_console`), not redirected.
bool window_closes_with_program(std::span<const std::uint32_t> console_processes, std::uint32_t self,
                                bool streams_on_console);

// The platform's part: true when the console window closes with the program, as the
// platform tells (on Windows, the console's process list and the standard streams); what
// was typed into the window before is then discarded, so that only an Enter pressed from
// now on counts. Elsewhere, where a program never gets a window of its own, false.
bool console_window_to_hold();

// The last thing the program does before it exits: when its console window closes with it,
// shows "Press Enter to close this window." and waits for Enter (typed after the line) or
// the end of input. Otherwise returns at once, printing nothing.
void hold_console_window();

}  // namespace sc2v
