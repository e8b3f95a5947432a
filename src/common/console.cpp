#include "common/console.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <utility>

#include "common/game_log.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "common/text.hpp"
#else
#include <unistd.h>
#endif

namespace sc2v {

namespace {

#ifdef _WIN32
// Text goes to and comes from a Windows console as UTF-16 through the console's own calls,
// so it shows and reads as UTF-8 whatever the console's code page. Redirected streams carry
// the program's UTF-8 bytes unchanged, with "\n" line ends as on every other platform: the
// C runtime's text mode, which would turn them into "\r\n", is switched off once.
HANDLE console_of(DWORD stream)
{
    static const bool binary = [] {
        _setmode(_fileno(stdin), _O_BINARY);
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
        return true;
    }();
    (void)binary;
    HANDLE handle = ::GetStdHandle(stream);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode))
        return nullptr;
    return handle;
}

bool write_console(HANDLE console, std::string_view text)
{
    auto wide = to_wide(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
        DWORD written = 0;
        auto chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
        if (!::WriteConsoleW(console, rest.data(), chunk, &written, nullptr) || written == 0)
            return false;
        rest.remove_prefix(written);
    }
    return true;
}

bool write_all(std::FILE* stream, std::string_view text)
{
    HANDLE console = console_of(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (console != nullptr)
        return std::fflush(stream) == 0 && write_console(console, text);
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}
#else
bool write_all(std::FILE* stream, std::string_view text)
{
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}
#endif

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

std::error_code last_error() { return {errno != 0 ? errno : EIO, std::generic_category()}; }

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
#ifdef _WIN32
    if (HANDLE console = console_of(STD_OUTPUT_HANDLE)) {
        if (!write_console(console, text))
            stop_on_write_failure();
        log_console_output(ConsoleStream::out, text);
        return {};
    }
#endif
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
#ifdef _WIN32
    return console_of(STD_OUTPUT_HANDLE) != nullptr;
#else
    return ::isatty(STDOUT_FILENO) == 1;
#endif
}

#ifdef _WIN32
namespace {

// A line from the console, which hands out whole lines of UTF-16 text; what the console
// gave beyond the first line end waits for the next call.
Result<std::string> read_console_line(HANDLE console)
{
    static std::string pending;
    for (;;) {
        if (auto end = pending.find('\n'); end != std::string::npos) {
            std::string line = pending.substr(0, end + 1);
            pending.erase(0, end + 1);
            return line;
        }
        wchar_t buffer[1024];
        DWORD count = 0;
        if (!::ReadConsoleW(console, buffer, static_cast<DWORD>(std::size(buffer)), &count, nullptr))
            return fail(last_windows_error());
        if (count == 0)
            return std::exchange(pending, std::string());
        pending += from_wide(std::wstring_view(buffer, count));
    }
}

}  // namespace
#endif

namespace {

Result<std::string> read_input_line()
{
#ifdef _WIN32
    if (HANDLE console = console_of(STD_INPUT_HANDLE))
        return read_console_line(console);
#endif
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

void set_last_step(void (*step)()) { last_step.store(step); }

}  // namespace sc2v
