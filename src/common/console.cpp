#include "common/console.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace sc2v {

namespace {

std::mutex& output_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::error_code last_error() { return {errno != 0 ? errno : EIO, std::generic_category()}; }

bool write_all(std::FILE* stream, std::string_view text)
{
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

// The fatal stop for standard output that cannot be written; the caller holds the output lock.
[[noreturn]] void stop_on_write_failure()
{
    auto error = last_error();
    write_all(stderr, "failed printing to stdout: " + error.message() + "\n");
    std::_Exit(101);
}

}  // namespace

void print(std::string_view text)
{
    std::lock_guard lock(output_mutex());
    errno = 0;
    if (!write_all(stdout, text))
        stop_on_write_failure();
}

void print_error(std::string_view text)
{
    std::lock_guard lock(output_mutex());
    write_all(stderr, text);
}

Result<void> print_prompt(std::string_view text)
{
    std::lock_guard lock(output_mutex());
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        stop_on_write_failure();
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

Result<std::string> read_line()
{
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

void fatal_stop(std::string_view what)
{
    print_error(std::string(what) + "\n");
    std::_Exit(101);
}

void exit_now(int status)
{
    {
        std::lock_guard lock(output_mutex());
        std::fflush(stdout);
    }
    std::_Exit(status);
}

}  // namespace sc2v
