#include "platform/text.hpp"

#include <algorithm>

namespace sc2v {

std::size_t utf8_sequence_length(std::string_view text)
{
    auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0)
            low = 0xA0;
        else if (b0 == 0xED)
            high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0)
            low = 0x90;
        else if (b0 == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    auto b1 = static_cast<unsigned char>(text[1]);
    if (b1 < low || b1 > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80)
            return 0;
    return length;
}

bool is_valid_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        auto length = utf8_sequence_length(text.substr(i));
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto length = utf8_sequence_length(text.substr(i));
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::filesystem::path path_from_utf8(std::string_view text)
{
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_text(const std::filesystem::path& path)
{
    auto text = path.u8string();
    std::string out(text.begin(), text.end());
    constexpr auto separator = static_cast<char>(std::filesystem::path::preferred_separator);
    if constexpr (separator != '/')
        std::ranges::replace(out, '/', separator);
    return out;
}

bool path_exists(const std::filesystem::path& path)
{
    // The file system's calls stop at a NUL: they would answer for the path before it.
    if (path.native().find(std::filesystem::path::value_type{}) != std::filesystem::path::string_type::npos)
        return false;
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

}  // namespace sc2v
