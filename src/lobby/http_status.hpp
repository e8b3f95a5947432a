#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

// What the map download makes of an answer's status line and status code: plain text in, text
// and errors out, without a transfer of its own.
namespace sc2v {

// White space as HTTP's heads and curl's reading of them have it.
inline constexpr std::string_view http_blanks = " \t\r\n\v\f";

// The reason phrase of an HTTP/1.x status line as the server sent it, line end or not:
// "HTTP/1.1 404 Not Found\r\n" gives "Not Found". It is what follows the status code,
// without white space at its ends; each byte that is not well-formed UTF-8, and each control
// character but the tab, shows as U+FFFD. Empty when the line has none.
std::string reason_phrase(std::string_view status_line);

// The error for a final status that is not a success: "HTTP status client error (404 Not
// Found)", "HTTP status server error (500 Internal Server Error)", "HTTP status redirection
// (304 Not Modified)". `reason` is used for codes that have no well-known phrase.
Error http_status_error(long status, const std::string& reason);

}  // namespace sc2v
