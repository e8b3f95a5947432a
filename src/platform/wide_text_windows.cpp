#include "platform/wide_text.hpp"

#include <windows.h>

#include <boost/system/error_code.hpp>

#include "platform/text.hpp"

namespace sc2v {

std::wstring to_wide(std::string_view text)
{
    auto valid = to_utf8_lossy(text);
    if (valid.empty())
        return {};
    auto size = static_cast<int>(valid.size());
    int length = ::MultiByteToWideChar(CP_UTF8, 0, valid.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, valid.data(), size, wide.data(), length);
    return wide;
}

std::string from_wide(std::wstring_view text)
{
    if (text.empty())
        return {};
    auto size = static_cast<int>(text.size());
    int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::error_code last_windows_error()
{
    return boost::system::error_code(static_cast<int>(::GetLastError()), boost::system::system_category());
}

}  // namespace sc2v
