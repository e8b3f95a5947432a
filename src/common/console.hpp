#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace sc2v {

// Console text is UTF-8 on every platform; on Windows it reaches a console through the
// console's own wide-character calls whatever its code page, and redirected streams carry
// the bytes unchanged with "\n" line ends.
//
// All of the program's console text passes here: what is written and what is read goes into
// the record of the last game too (common/game_log.hpp), once the program has started it.

// Writes `text` to standard output and flushes it, as one piece even when several
// threads print at once. A failed write is a fatal stop (exit status 101).
void print(std::string_view text);

// Writes `text` to standard error, as one piece.
void print_error(std::string_view text);

// Writes `text` to standard output without a line end and flushes it, for a prompt.
// A failed write is a fatal stop; a failed flush yields the platform's error.
Result<void> print_prompt(std::string_view text);

// Flushes standard output; yields the platform's error when that fails.
Result<void> flush_stdout();

// True when standard output is a terminal (on Windows, a console) rather than redirected.
bool stdout_is_terminal();

// Reads one line from standard input, with its line end when it has one.
// Yields an empty text at the end of input; a read failure is the platform's error.
Result<std::string> read_line();

// Ends the process at once with exit status 101, after writing `what` to standard error,
// finishing the record of the last game with it, and running the last step set by set_last_step.
[[noreturn]] void fatal_stop(std::string_view what);

// Ends the process at once with `status`, after flushing standard output, finishing the record
// of the last game, and running the last step set by set_last_step; nothing is cleaned up.
[[noreturn]] void exit_now(int status);

// Sets what fatal_stop and exit_now do last, before the process ends: `step`, a plain
// function that may print and read the console. Set once, at the program's start. A failed
// write to standard output ends the process without it: the console cannot show anything.
void set_last_step(void (*step)());

}  // namespace sc2v
