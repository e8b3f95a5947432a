#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

// The console's platform half, used by console.cpp alone: where a stream is a console of the
// platform's own (a Windows console), text goes through the console's calls; elsewhere through
// the C library's streams.
namespace sc2v::console_device {

// Writes all of `text` to the console behind `stream` (stdout or stderr), after flushing
// `stream`; yields the platform's own error when that fails. Nothing when `stream` is no such
// console.
std::optional<Result<void>> write(std::FILE* stream, std::string_view text);

// Reads one line from the console behind standard input, with its line end when it has one,
// or an empty text at the end of input. What the console gave beyond the line is kept in
// `pending`, the caller's, for the next read, which takes it first. Nothing when standard input
// is no such console.
std::optional<Result<std::string>> read_line(std::string& pending);

// True when standard output is a terminal or a console rather than redirected.
bool stdout_is_terminal();

// Shows `title` as the title of the console's window, where the platform has one.
void set_title(std::string_view title);

// Makes the standard streams carry the program's bytes unchanged, where the C library would
// otherwise turn its line ends into the platform's.
void take_streams_as_bytes();

// Makes a write to a pipe whose reader has gone fail as a write, where the platform would
// otherwise end the process with a signal.
void fail_writes_to_closed_pipes();

// Keeps a standard stream that the program was started without closed for good: its place is
// taken by a descriptor open the other way, so that reading or writing it still fails (EBADF)
// and no file that the program opens later becomes its standard output.
void keep_closed_streams_closed();

}  // namespace sc2v::console_device
