#include "platform/console.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/console_device.hpp"
#include "platform/game_log.hpp"

namespace sc2v {

namespace {

std::error_code last_error()
{
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

// Writes all of `text` to `stream` and flushes it; yields the platform's error (EIO when the C
// library kept none) when that fails. A stream that failed is a failure even when the flush
// says otherwise: on a terminal, standard output is line-buffered, and a line end flushes
// inside the write, whose failure the C library keeps only in the stream's error state.
std::optional<std::error_code> write_all(std::FILE* stream, std::string_view text)
{
    if (auto written = console_device::write(stream, text)) {
        if (!*written)
            return written->error().code();
        return std::nullopt;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0 &&
        std::ferror(stream) == 0)
        return std::nullopt;
    return last_error();
}

Error write_failure_error(std::error_code error)
{
    return Error::from(error).context("failed printing to stdout");
}

// An error as the console shows it: its message and its causes, without the number that the
// record adds.
std::string shown_text(const Error& error)
{
    std::string text = error.message();
    for (const auto& cause : error.causes())
        text += ": " + cause;
    return text;
}

// The standard streams as the whole process shares them: one lock for all their output, and
// what a failed write to standard output does.
struct StandardStreams {
    std::mutex mutex;
    bool keep_failures = false;              // a failed write is remembered, not a stop
    std::optional<std::error_code> failure;  // the write that failed, once remembered
};

StandardStreams& standard_streams()
{
    static StandardStreams streams;
    return streams;
}

// The fatal stop for standard output that cannot be written; the caller holds the output lock.
[[noreturn]] void stop_on_write_failure(std::error_code error)
{
    auto failure = write_failure_error(error);
    std::string what = shown_text(failure);
    (void)write_all(stderr, what + "\n");
    log_console_output(ConsoleStream::err, what + "\n");
    finish_game_log({}, render_detailed(failure), 101);
    std::_Exit(101);
}

// A write to standard output that failed with `error`: a fatal stop, or remembered; the caller
// holds the output lock.
void take_write_failure(StandardStreams& streams, std::error_code error)
{
    if (!streams.keep_failures)
        stop_on_write_failure(error);
    if (!streams.failure)
        streams.failure = error;
}

// Writes the prompt `text` to standard output and flushes it; the caller holds the output lock.
Result<void> write_prompt(StandardStreams& streams, std::string_view text)
{
    if (streams.failure)
        return fail(*streams.failure);
    if (auto written = console_device::write(stdout, text)) {
        if (!*written)
            take_write_failure(streams, written->error().code());
        return {};
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        take_write_failure(streams, last_error());
        return {};
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        return fail(last_error());
    return {};
}

Result<std::string> read_input_line()
{
    if (auto line = console_device::read_line())
        return std::move(*line);
    std::string line;
    errno = 0;
    for (;;) {
        int c = std::getc(stdin);
        if (c == EOF) {
            if (std::ferror(stdin)) {
                std::clearerr(stdin);
                // A signal that the program handles broke the wait off: the player has not
                // answered yet, and the handler decides what happens.
                if (errno == EINTR) {
                    errno = 0;
                    continue;
                }
                return fail(last_error());
            }
            return line;
        }
        line.push_back(static_cast<char>(c));
        if (c == '\n')
            return line;
    }
}

// Standard output and standard error as the `StandardConsole` and the fatal stop write them.
void print_out(std::string_view text)
{
    auto& streams = standard_streams();
    std::lock_guard lock(streams.mutex);
    if (!streams.failure) {
        if (auto failure = write_all(stdout, text))
            take_write_failure(streams, *failure);
    }
    log_console_output(ConsoleStream::out, text);
}

void print_err(std::string_view text)
{
    std::lock_guard lock(standard_streams().mutex);
    (void)write_all(stderr, text);
    log_console_output(ConsoleStream::err, text);
}

}  // namespace

StandardConsole::StandardConsole()
{
    console_device::keep_closed_streams_closed();
    console_device::fail_writes_to_closed_pipes();
}

void StandardConsole::print(std::string_view text)
{
    print_out(text);
}

void StandardConsole::print_error(std::string_view text)
{
    print_err(text);
}

Result<void> StandardConsole::print_prompt(std::string_view text)
{
    auto& streams = standard_streams();
    std::lock_guard lock(streams.mutex);
    // Recorded first: once the player sees the question, an interrupt that ends the program at
    // it finds the question in the record.
    log_console_output(ConsoleStream::out, text);
    return write_prompt(streams, text);
}

Result<std::string> StandardConsole::read_line()
{
    auto line = read_input_line();
    log_answer(line ? std::string_view(*line) : std::string_view());
    return line;
}

bool StandardConsole::is_terminal()
{
    return console_device::stdout_is_terminal();
}

void StandardConsole::set_title(std::string_view title)
{
    console_device::set_title(title);
}

void StandardConsole::keep_write_failures()
{
    auto& streams = standard_streams();
    std::lock_guard lock(streams.mutex);
    streams.keep_failures = true;
}

std::optional<Error> StandardConsole::write_failure()
{
    auto& streams = standard_streams();
    std::lock_guard lock(streams.mutex);
    if (!streams.failure)
        return std::nullopt;
    return write_failure_error(*streams.failure);
}

bool is_end_of_input_mark(std::string_view line)
{
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line == "\x1A";
}

void fatal_stop(const Error& error, std::span<const std::string> game, const std::function<void()>& last_step)
{
    print_err(shown_text(error) + "\n");
    finish_game_log(game, render_detailed(error), 101);
    if (last_step)
        last_step();
    std::_Exit(101);
}

void fatal_stop(std::string_view what, std::span<const std::string> game,
                const std::function<void()>& last_step)
{
    fatal_stop(Error(std::string(what)), game, last_step);
}

}  // namespace sc2v
