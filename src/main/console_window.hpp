#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "platform/console.hpp"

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

// What a console window of the program's own shows on `console` at the program's end, before
// it waits: where the record of the last game is ("The record of this game is in {}", when the
// record was written), whom to ask for help ("For help, contact {}", when the package names a
// `contact`), then "Press Enter to close this window."; it then waits for Enter (typed after
// the line) or the end of input.
void hold_own_window(Console& console, const std::optional<std::filesystem::path>& record,
                     std::string_view contact);

// The last thing the program does before it exits: when its console window closes with it,
// `hold_own_window` with the record that `console` keeps and the package's support contact.
// Otherwise returns at once, printing nothing.
void hold_console_window(ProgramConsole& console);

}  // namespace sc2v
