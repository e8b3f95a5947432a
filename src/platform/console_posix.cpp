#include <fcntl.h>
#include <signal.h>

#include <unistd.h>
#include <cerrno>

#include "platform/console_device.hpp"

// A terminal is written and read through the C library's streams like any other file.
namespace sc2v::console_device {

std::optional<Result<void>> write(std::FILE*, std::string_view)
{
    return std::nullopt;
}

std::optional<Result<std::string>> read_line(std::string&)
{
    return std::nullopt;
}

bool stdout_is_terminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

// The C library's streams carry bytes unchanged here already.
void take_streams_as_bytes() {}

void fail_writes_to_closed_pipes()
{
    ::signal(SIGPIPE, SIG_IGN);
}

void keep_closed_streams_closed()
{
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(stream, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one, as every lower one is open.
        int other_way = stream == STDIN_FILENO ? O_WRONLY : O_RDONLY;
        ::open("/dev/null", other_way | O_CLOEXEC);
    }
}

// A terminal's title belongs to its shell: setting it would write escape sequences that the
// program's transcript does not hold.
void set_title(std::string_view) {}

}  // namespace sc2v::console_device
