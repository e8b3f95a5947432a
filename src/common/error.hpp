#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace sc2v {

// An error value: a message and the chain of its causes, outermost first.
// Written alone it shows only its outermost message; the report at exit shows the whole chain.
class Error {
public:
    explicit Error(std::string message);

    // An error from the platform (socket, file, console), with the platform's own text. Where
    // the platform's texts hold placeholders (Windows: "%1 is not a valid Win32 application"),
    // they are filled with `inserts`, the first for %1, and those left over are dropped, as
    // `fill_message_inserts` does.
    static Error from(std::error_code code, std::span<const std::string> inserts = {});

    // A new error whose message is `message` and whose first cause is this error.
    [[nodiscard]] Error context(std::string message) const&;
    [[nodiscard]] Error context(std::string message) &&;

    // The outermost message, without causes.
    const std::string& message() const noexcept { return chain_.front(); }

    // The causes, outermost first; empty for an error made without a cause.
    std::span<const std::string> causes() const noexcept { return std::span(chain_).subspan(1); }

    // The platform code of the root failure, when there is one.
    std::error_code code() const noexcept { return code_; }

private:
    std::vector<std::string> chain_;
    std::error_code code_;
};

template <typename T = void>
using Result = std::expected<T, Error>;

// The one way an error is passed on: `return fail(...)` or `co_return fail(...)`.
inline std::unexpected<Error> fail(std::string message)
{
    return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(std::error_code code)
{
    return std::unexpected(Error::from(code));
}
inline std::unexpected<Error> fail(Error error)
{
    return std::unexpected(std::move(error));
}

// The report written to standard error when the program ends with an error:
// "Error: " and the message, then the causes under "Caused by:", ending with a line end.
std::string render_report(const Error& error);

// `code`'s number as the platform has it, for the record of the last game: "errno 111" for the
// C library's and POSIX's codes, "Windows error 10061" for Windows' own; any other kind of code
// by its category's name ("asio.misc 2").
std::string error_number(std::error_code code);

// The error on one line, for the record of the last game: its message and its causes, joined
// by ": ", then, for a failure that came with a code, the code's number in brackets
// ("connect TCP tunnel 127.0.0.1:10044: Connection refused [errno 111]"). The platform's texts
// may be in the player's language; the number is the same in every language.
std::string render_detailed(const Error& error);

// `text` with the placeholders of a Windows message text filled: %1 to %99, each with the
// format that may follow it in exclamation marks ("%1!s!"), by `inserts`, the first for %1.
// A placeholder without an insert is dropped, with a space beside it, so that no space is left
// doubled, first, last or before a full stop or comma. Any other "%" stays as it is.
std::string fill_message_inserts(std::string_view text, std::span<const std::string> inserts);

// The platform's text for `code`, its placeholders filled as `fill_message_inserts` does on
// Windows; elsewhere, where the texts hold none, the text as it is (error_posix.cpp,
// error_windows.cpp).
std::string platform_text(std::error_code code, std::span<const std::string> inserts);

// What the platform calls the numbers of its system error category: "errno" on POSIX, "Windows
// error" on Windows (error_posix.cpp, error_windows.cpp).
extern const std::string_view system_error_label;

}  // namespace sc2v
