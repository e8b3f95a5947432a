#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>

#include "platform/console.hpp"
#include "platform/console_device.hpp"
#include "platform/wide_text.hpp"

// Text goes to and comes from a Windows console as UTF-16 through the console's own calls,
// so it shows and reads as UTF-8 whatever the console's code page. Redirected streams carry
// the program's UTF-8 bytes unchanged, with "\n" line ends as on every other platform: the
// C runtime's text mode, which would turn them into "\r\n", is switched off by the console.
namespace sc2v::console_device {

namespace {

HANDLE console_of(DWORD stream)
{
    HANDLE handle = ::GetStdHandle(stream);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode))
        return nullptr;
    return handle;
}

// The console's own error, as it keeps it: WriteConsoleW sets no errno.
Result<void> write_console(HANDLE console, std::string_view text)
{
    auto wide = to_wide(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
        DWORD written = 0;
        auto chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
        if (!::WriteConsoleW(console, rest.data(), chunk, &written, nullptr))
            return fail(last_windows_error());
        if (written == 0)
            return fail(std::make_error_code(std::errc::io_error));
        rest.remove_prefix(written);
    }
    return {};
}

// The console hands out whole lines of UTF-16 text; what it gave beyond the first line end
// waits in `pending` for the next call.
std::optional<Result<std::string>> read_console_line(std::string& pending)
{
    HANDLE console = console_of(STD_INPUT_HANDLE);
    if (console == nullptr)
        return std::nullopt;
    for (;;) {
        if (auto end = pending.find('\n'); end != std::string::npos) {
            std::string line = pending.substr(0, end + 1);
            pending.erase(0, end + 1);
            return line;
        }
        wchar_t buffer[1024];
        DWORD count = 0;
        ::SetLastError(ERROR_SUCCESS);
        if (!::ReadConsoleW(console, buffer, static_cast<DWORD>(std::size(buffer)), &count, nullptr))
            return fail(last_windows_error());
        // Ctrl+C breaks the read off with nothing read: not the end of input, but an event for
        // the console's handlers, which decide what happens.
        if (count == 0 && ::GetLastError() == ERROR_OPERATION_ABORTED)
            continue;
        if (count == 0)
            return std::exchange(pending, std::string());
        pending += from_wide(std::wstring_view(buffer, count));
    }
}

}  // namespace

std::optional<Result<void>> write(std::FILE* stream, std::string_view text)
{
    HANDLE console = console_of(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (console == nullptr)
        return std::nullopt;
    errno = 0;
    if (std::fflush(stream) != 0)
        return fail(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
    return write_console(console, text);
}

// Ctrl+Z typed alone on a line is the end of input, as the C runtime and the system's own
// programs take it, not a line of text.
std::optional<Result<std::string>> read_line(std::string& pending)
{
    auto line = read_console_line(pending);
    if (line && *line && is_end_of_input_mark(**line))
        return std::string();
    return line;
}

bool stdout_is_terminal()
{
    return console_of(STD_OUTPUT_HANDLE) != nullptr;
}

// The C runtime's text mode, which would turn "\n" into "\r\n", is switched off.
void take_streams_as_bytes()
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// A write to a closed pipe fails as a write here already.
void fail_writes_to_closed_pipes() {}

// A missing standard handle is never handed to a file the program opens.
void keep_closed_streams_closed() {}

void set_title(std::string_view title)
{
    // Without a console there is no window to name: the call fails, which changes nothing.
    ::SetConsoleTitleW(to_wide(title).c_str());
}

}  // namespace sc2v::console_device
