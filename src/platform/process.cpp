#include "platform/process.hpp"

#include <utility>
#include <vector>

#include "platform/process_detail.hpp"
#include "platform/text.hpp"

namespace sc2v {

namespace process_detail {

bool holds_nul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

std::unexpected<Error> invalid_argument()
{
    return fail(std::make_error_code(std::errc::invalid_argument));
}

}  // namespace process_detail

using process_detail::holds_nul;
using process_detail::invalid_argument;

namespace {

// Appends `argument` as the C runtime parser reads it back: backslashes are literal except
// before a quote, where they pair up, so those (and any before the closing quote) are doubled.
void append_quoted(std::string& line, std::string_view argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        line += argument;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            backslashes = backslashes * 2 + 1;
        line.append(backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

}  // namespace

Result<std::string> windows_command_line(std::string_view program, std::span<const std::string> arguments)
{
    // The program name ends at the next quote whatever precedes it, so it cannot hold one.
    if (holds_nul(program) || program.find('"') != std::string_view::npos)
        return invalid_argument();
    std::string line = "\"";
    line += program;
    line += '"';
    for (const auto& argument : arguments) {
        if (holds_nul(argument))
            return invalid_argument();
        line += ' ';
        append_quoted(line, argument);
    }
    return line;
}

std::string command_line_text(const ProcessStart& start)
{
    std::error_code error;
    auto program = std::filesystem::absolute(start.program, error);
    if (error)
        program = start.program;
    auto text = path_text(program);
    if (auto line = windows_command_line(text, start.arguments))
        return std::move(*line);
    // Text that no command line can carry: shown as it is.
    for (const auto& argument : start.arguments)
        text += " " + argument;
    return text;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(other.id_), handle_(std::exchange(other.handle_, -1))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        close_handle();
        id_ = other.id_;
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    close_handle();
}

}  // namespace sc2v
