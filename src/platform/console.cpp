#include "platform/console.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/console_device.hpp"
#include "platform/game_log.hpp"

namespace sc2v {

namespace {

// Writes all of `text` to `stream` and flushes it.
bool write_all(std::FILE* stream, std::string_view text)
{
    if (auto written = console_device::write(stream, text))
        return *written;
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

std::mutex& output_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::atomic<void (*)()> last_step{nullptr};

void run_last_step()
{
    if (auto step = last_step.load())
        step();
}

std::error_code last_error()
{
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

// The fatal stop for standard output that cannot be written; the caller holds the output lock.
[[noreturn]] void stop_on_write_failure()
{
    auto error = last_error();
    std::string what = "failed printing to stdout: " + error.message();
    write_all(stderr, what + "\n");
    log_console_output(ConsoleStream::err, what + "\n");
    finish_game_log({}, what, 101);
    std::_Exit(101);
}

}  // namespace

void print(std::string_view text)
{
    std::lock_guard lock(output_mutex());
    errno = 0;
    if (!write_all(stdout, text))
        stop_on_write_failure();
    log_console_output(ConsoleStream::out, text);
}

void print_error(std::string_view text)
{
    std::lock_guard lock(output_mutex());
    write_all(stderr, text);
    log_console_output(ConsoleStream::err, text);
}

Result<void> print_prompt(std::string_view text)
{
    std::lock_guard lock(output_mutex());
    errno = 0;
    if (auto written = console_device::write(stdout, text)) {
        if (!*written)
            stop_on_write_failure();
        log_console_output(ConsoleStream::out, text);
        return {};
    }
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        stop_on_write_failure();
    log_console_output(ConsoleStream::out, text);
    if (std::fflush(stdout) != 0)
        return fail(last_error());
    return {};
}

Result<void> flush_stdout()
{
    std::lock_guard lock(output_mutex());
    errno = 0;
    if (std::fflush(stdout) != 0)
        return fail(last_error());
    return {};
}

bool stdout_is_terminal()
{
    return console_device::stdout_is_terminal();
}

namespace {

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

Result<std::string> read_line()
{
    auto line = read_input_line();
    log_answer(line ? std::string_view(*line) : std::string_view());
    return line;
}

void fatal_stop(std::string_view what)
{
    print_error(std::string(what) + "\n");
    finish_game_log({}, what, 101);
    run_last_step();
    std::_Exit(101);
}

void exit_now(int status)
{
    {
        std::lock_guard lock(output_mutex());
        std::fflush(stdout);
    }
    finish_game_log({}, std::nullopt, status);
    run_last_step();
    std::_Exit(status);
}

void set_last_step(void (*step)())
{
    last_step.store(step);
}

}  // namespace sc2v
