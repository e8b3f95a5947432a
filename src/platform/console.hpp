#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/error.hpp"

namespace sc2v {

class GameLog;

// Console text is UTF-8 on every platform; on Windows it reaches a console through the
// console's own wide-character calls whatever its code page, and redirected streams carry
// the bytes unchanged with "\n" line ends.

// What the layers below the lobby (the game launcher, the API client, the relay) do with the
// console: they show their progress lines, and note for the record of the last game what the
// console does not show. Every call may be made from any thread, several at once, the relay's
// executors' included: each text is shown or noted as one piece.
class ConsoleOutput {
public:
    virtual ~ConsoleOutput() = default;

    // Shows `text` on standard output, as one piece even when several threads print at once.
    // A failed write is a fatal stop (exit status 101), or, once the console's
    // `keep_write_failures` has been called, remembered.
    virtual void print(std::string_view text) = 0;

    // Shows `text` on standard error, as one piece.
    virtual void print_error(std::string_view text) = 0;

    // Notes `text` in the record of the last game, a line (or a line for each of its lines)
    // that the console does not show.
    virtual void note(std::string_view text) = 0;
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

// The summary's last lines, in the program's words: how the run ended (`ending`, the error that
// ended it, when one did) and its exit status.
using EndingLines = std::vector<std::string> (*)(std::optional<std::string_view> ending, int exit_status);

// The console as the program's entry and its end have it: the console, the record of the last
// game that it feeds, and the stop that ends the program at once. The main sequence, its
// interrupts and the program's end take this one; everything below them the `Console` or the
// `ConsoleOutput` it is.
class ProgramConsole : public Console {
public:
    // Finishes the record of the last game with its summary: `game` (what the game did, as the
    // caller tells it), then the ending's lines for `ending` and `exit_status`. Nothing is
    // recorded afterwards. Safe from any thread, a console-control thread's or the one that
    // takes signals included: it waits for no write to the console.
    virtual void finish_record(std::span<const std::string> game, std::optional<std::string_view> ending,
                               int exit_status) = 0;

    // The file of the record, once started, unless a part of it could not be written.
    virtual std::optional<std::filesystem::path> record_file() = 0;

    // Ends the process at once with exit status 101, after writing `error` (its message and
    // causes) to standard error, finishing the record with `game` and "Ended: " and `error`
    // with the platform's error number when it has one ("... [errno 32]"), and running
    // `last_step`, which may print and read the console, when it is given.
    [[noreturn]] virtual void fatal_stop(const Error& error, std::span<const std::string> game,
                                         const std::function<void()>& last_step) = 0;

    // The same for a plain `what`.
    [[noreturn]] void fatal_stop(std::string_view what, std::span<const std::string> game = {},
                                 const std::function<void()>& last_step = {});
};

// The process's own console: its standard streams, whose text also goes into the record of
// the last game that it keeps, once the program has started it. The program's entry makes one
// and hands it on from there. Its output, and what it keeps of a failed write, are under one
// lock of its own: it prints from any thread, the relay's executors' and the main executor's at
// once. The record is under a lock of its own beside it, taken after the output's, so that
// finishing the record never waits for a write to the console.
class StandardConsole final : public ProgramConsole {
public:
    // Takes the process's standard streams. A closed standard output then fails the write (a
    // fatal stop with status 101, or kept for the end of the clean-up) rather than ending the
    // process with a signal.
    StandardConsole();
    ~StandardConsole() override;
    StandardConsole(const StandardConsole&) = delete;
    StandardConsole& operator=(const StandardConsole&) = delete;

    // Starts the record of the last game in `folder` (see `GameLog`), headed by `heading`; its
    // summary ends with `ending_lines`' lines. Before this, the console keeps no record.
    void start_record(const std::filesystem::path& folder, std::span<const std::string> heading,
                      EndingLines ending_lines);

    void print(std::string_view text) override;
    void print_error(std::string_view text) override;
    void note(std::string_view text) override;
    Result<void> print_prompt(std::string_view text) override;
    Result<std::string> read_line() override;
    bool is_terminal() override;
    void set_title(std::string_view title) override;
    void keep_write_failures() override;
    std::optional<Error> write_failure() override;
    void finish_record(std::span<const std::string> game, std::optional<std::string_view> ending,
                       int exit_status) override;
    std::optional<std::filesystem::path> record_file() override;
    using ProgramConsole::fatal_stop;
    [[noreturn]] void fatal_stop(const Error& error, std::span<const std::string> game,
                                 const std::function<void()>& last_step) override;

private:
    // Writes to standard error and records it; the caller holds the output lock.
    void write_error(std::string_view text);
    // A write to standard output that failed with `error`: a fatal stop, or remembered; the
    // caller holds the output lock.
    void take_write_failure(std::error_code error);
    // Runs `use` on the record while it is being written; drops the record when `use` throws.
    template <typename Use>
    void with_record(Use use) noexcept;

    std::mutex output_mutex_;
    bool keep_failures_ = false;              // a failed write is remembered, not a stop
    std::optional<std::error_code> failure_;  // the write that failed, once remembered
    std::string pending_input_;               // read from the console beyond the last line given

    std::mutex record_mutex_;
    std::unique_ptr<GameLog> record_;
    EndingLines ending_lines_ = nullptr;
    std::filesystem::path record_file_;  // the record's, once started
};

// True when `line`, as read from a Windows console, is Ctrl+Z alone before its line end:
// the end of input there, as the system's own programs take it.
bool is_end_of_input_mark(std::string_view line);

}  // namespace sc2v
