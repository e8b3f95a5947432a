#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace sc2v {

// Console text is UTF-8 on every platform; on Windows it reaches a console through the
// console's own wide-character calls whatever its code page, and redirected streams carry
// the bytes unchanged with "\n" line ends.

// What the layers below the lobby (the game launcher, the API client, the relay) do with the
// console: they show their progress lines. Both calls may be made from any thread, several at
// once, the relay's executors' included: each text is shown as one piece.
class ConsoleOutput {
public:
    virtual ~ConsoleOutput() = default;

    // Shows `text` on standard output, as one piece even when several threads print at once.
    // A failed write is a fatal stop (exit status 101), or, once the console's
    // `keep_write_failures` has been called, remembered.
    virtual void print(std::string_view text) = 0;

    // Shows `text` on standard error, as one piece.
    virtual void print_error(std::string_view text) = 0;
};

// The console as the program talks with the player: what it shows, what it asks, and what it
// does when its standard output cannot be written. The program's entry makes one
// `StandardConsole` and hands it to whatever talks with the player or prints (the lobby, the
// console window, and as its output the game launcher, the API client and the relay); the tests
// hand in a scripted one.
class Console : public ConsoleOutput {
public:
    // Shows `text` without a line end, for a prompt, and flushes standard output: a failed
    // write is handled as by `print`; a failed flush yields the platform's error.
    virtual Result<void> print_prompt(std::string_view text) = 0;

    // Reads one line, with its line end when it has one. Yields an empty text at the end of
    // input; a read failure is the platform's error.
    virtual Result<std::string> read_line() = 0;

    // True when standard output is a terminal (on Windows, a console) rather than redirected.
    virtual bool is_terminal() = 0;

    // Shows `title` as the title of the console's window, where the platform gives it one
    // (Windows); elsewhere nothing.
    virtual void set_title(std::string_view title) = 0;

    // From now on a failed write to standard output no longer stops the program at once: it
    // is remembered, so that what the program has started can still be cleaned up. Nothing
    // more is written to standard output then, while what it would have shown still goes into
    // the record of the last game.
    virtual void keep_write_failures() = 0;

    // The first write to standard output that failed after `keep_write_failures`, if one has:
    // "failed printing to stdout", caused by the platform's error, with its code.
    virtual std::optional<Error> write_failure() = 0;
};

// The process's own console: its standard streams, whose text also goes into the record of
// the last game (platform/game_log.hpp) once the program has started it. There is one, made by
// the program's entry and handed on from there. Its output, and what it keeps of a failed write,
// are under one lock of the process's, which `fatal_stop` shares: it prints from any thread, the
// relay's executors' and the main executor's at once.
class StandardConsole final : public Console {
public:
    // Takes the process's standard streams. A closed standard output then fails the write (a
    // fatal stop with status 101, or kept for the end of the clean-up) rather than ending the
    // process with a signal.
    StandardConsole();

    void print(std::string_view text) override;
    void print_error(std::string_view text) override;
    Result<void> print_prompt(std::string_view text) override;
    Result<std::string> read_line() override;
    bool is_terminal() override;
    void set_title(std::string_view title) override;
    void keep_write_failures() override;
    std::optional<Error> write_failure() override;
};

// True when `line`, as read from a Windows console, is Ctrl+Z alone before its line end:
// the end of input there, as the system's own programs take it.
bool is_end_of_input_mark(std::string_view line);

// Ends the process at once with exit status 101, after writing `what` to standard error,
// finishing the record of the last game with `game` (what the game did) and "Ended: " `what`,
// and running `last_step`, which may print and read the console, when it is given.
[[noreturn]] void fatal_stop(std::string_view what, std::span<const std::string> game = {},
                             const std::function<void()>& last_step = {});

// The same for `error`: its message and causes on standard error, and in the record with the
// platform's error number when it has one ("... [errno 32]").
[[noreturn]] void fatal_stop(const Error& error, std::span<const std::string> game = {},
                             const std::function<void()>& last_step = {});

}  // namespace sc2v
