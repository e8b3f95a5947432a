#pragma once

namespace sc2v::sim_common {

// Makes standard output and standard error write "\n" as it is, the way the program's own lines
// end, rather than as the platform's text mode would (on Windows, "\r\n").
void write_lines_as_they_are();

// Leaves the console's interrupts (Ctrl+C, Ctrl+Break) to the program under test that shares the
// console: what a simulator stands for never gets them (the game has a window, the match
// server runs elsewhere). Elsewhere than on Windows signals go to a process, so nothing is needed.
void leave_console_interrupts_to_the_program();

// The id of this process.
long process_id();

}  // namespace sc2v::sim_common
