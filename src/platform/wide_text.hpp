#pragma once

#include <string>
#include <string_view>
#include <system_error>

// Windows alone: its wide-character text and its last error. Included by Windows files only.
namespace sc2v {

// UTF-8 text as the UTF-16 that Windows' wide calls take, each ill-formed byte as U+FFFD.
std::wstring to_wide(std::string_view text);

// UTF-16 text from Windows as UTF-8, each unpaired surrogate as U+FFFD.
std::string from_wide(std::wstring_view text);

// The calling thread's last Windows error, with Windows' own text for it, and comparable
// with the errors that the sockets report.
std::error_code last_windows_error();

}  // namespace sc2v
