#include "platform/console.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/console_device.hpp"
#include "platform/game_log.hpp"
#include "platform/state_folder.hpp"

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

Result<std::string> read_input_line(std::string& pending)
{
    if (auto line = console_device::read_line(pending))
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

}  // namespace

void ProgramConsole::fatal_stop(std::string_view what, std::span<const std::string> game,
                                const std::function<void()>& last_step)
{
    fatal_stop(Error(std::string(what)), game, last_step);
    std::_Exit(101);  // not reached: a console's fatal stop ends the process
}

StandardConsole::StandardConsole()
{
    console_device::keep_closed_streams_closed();
    console_device::fail_writes_to_closed_pipes();
    console_device::take_streams_as_bytes();
}

StandardConsole::~StandardConsole() = default;

void StandardConsole::start_record(const std::filesystem::path& folder, std::span<const std::string> heading,
                                   EndingLines ending_lines)
{
    std::lock_guard lock(record_mutex_);
    try {
        ending_lines_ = ending_lines;
        record_ = std::make_unique<GameLog>(folder, text_line_end, heading);
        record_file_ = folder / "last-game.log";
    } catch (...) {
        record_.reset();
    }
}

template <typename Use>
void StandardConsole::with_record(Use use) noexcept
{
    std::lock_guard lock(record_mutex_);
    if (!record_)
        return;
    try {
        use(*record_);
    } catch (...) {
        record_.reset();
    }
}

void StandardConsole::take_write_failure(std::error_code error)
{
    if (keep_failures_) {
        if (!failure_)
            failure_ = error;
        return;
    }
    // The fatal stop for standard output that cannot be written.
    auto failure = write_failure_error(error);
    write_error(shown_text(failure) + "\n");
    finish_record({}, render_detailed(failure), 101);
    std::_Exit(101);
}

void StandardConsole::print(std::string_view text)
{
    std::lock_guard lock(output_mutex_);
    if (!failure_) {
        if (auto failed = write_all(stdout, text))
            take_write_failure(*failed);
    }
    with_record([&](GameLog& record) { record.output(ConsoleStream::out, text); });
}

void StandardConsole::write_error(std::string_view text)
{
    (void)write_all(stderr, text);
    with_record([&](GameLog& record) { record.output(ConsoleStream::err, text); });
}

void StandardConsole::print_error(std::string_view text)
{
    std::lock_guard lock(output_mutex_);
    write_error(text);
}

void StandardConsole::note(std::string_view text)
{
    with_record([&](GameLog& record) { record.note(text); });
}

Result<void> StandardConsole::print_prompt(std::string_view text)
{
    std::lock_guard lock(output_mutex_);
    // Recorded first: once the player sees the question, an interrupt that ends the program at
    // it finds the question in the record.
    with_record([&](GameLog& record) { record.output(ConsoleStream::out, text); });
    if (failure_)
        return fail(*failure_);
    if (auto written = console_device::write(stdout, text)) {
        if (!*written)
            take_write_failure(written->error().code());
        return {};
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        take_write_failure(last_error());
        return {};
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        return fail(last_error());
    return {};
}

Result<std::string> StandardConsole::read_line()
{
    auto line = read_input_line(pending_input_);
    with_record([&](GameLog& record) { record.answer(line ? std::string_view(*line) : std::string_view()); });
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
    std::lock_guard lock(output_mutex_);
    keep_failures_ = true;
}

std::optional<Error> StandardConsole::write_failure()
{
    std::lock_guard lock(output_mutex_);
    if (!failure_)
        return std::nullopt;
    return write_failure_error(*failure_);
}

void StandardConsole::finish_record(std::span<const std::string> game, std::optional<std::string_view> ending,
                                    int exit_status)
{
    with_record([&](GameLog& record) {
        std::vector<std::string> summary(game.begin(), game.end());
        if (ending_lines_) {
            auto last = ending_lines_(ending, exit_status);
            summary.insert(summary.end(), last.begin(), last.end());
        }
        record.finish(summary);
    });
}

std::optional<std::filesystem::path> StandardConsole::record_file()
{
    std::lock_guard lock(record_mutex_);
    if (!record_ || record_->failed())
        return std::nullopt;
    return record_file_;
}

void StandardConsole::fatal_stop(const Error& error, std::span<const std::string> game,
                                 const std::function<void()>& last_step)
{
    print_error(shown_text(error) + "\n");
    finish_record(game, render_detailed(error), 101);
    if (last_step)
        last_step();
    std::_Exit(101);
}

bool is_end_of_input_mark(std::string_view line)
{
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line == "\x1A";
}

}  // namespace sc2v
