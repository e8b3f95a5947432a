#include "lobby/answers.hpp"

#include <array>

namespace sc2v::answers {

namespace {

// Decodes the code point at `pos` of valid UTF-8 text, advancing `pos` past it.
char32_t decode_at(std::string_view text, std::size_t& pos)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) {
        pos += 1;
        return lead;
    }
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t cp = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i)
        cp = (cp << 6) | (byte(pos + static_cast<std::size_t>(i)) & 0x3F);
    pos += static_cast<std::size_t>(length);
    return cp;
}

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end)
{
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    return start;
}

}  // namespace

std::string_view trim_white_space(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_white_space(decode_at(text, next)))
            break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = previous_start(text, end);
        std::size_t probe = start;
        if (!is_white_space(decode_at(text, probe)))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view strip_quotes(std::string_view text)
{
    auto begin = text.find_first_not_of('"');
    if (begin == std::string_view::npos)
        return {};
    auto end = text.find_last_not_of('"');
    return text.substr(begin, end - begin + 1);
}

std::optional<std::uint8_t> parse_race(std::string_view answer)
{
    if (answer.size() == 1 && answer[0] >= '1' && answer[0] <= '4')
        return static_cast<std::uint8_t>(answer[0] - '0');
    return std::nullopt;
}

std::string_view race_name(std::uint8_t race)
{
    static constexpr std::array<std::string_view, 4> names{"Terran", "Zerg", "Protoss", "Random"};
    return race >= 1 && race <= 4 ? names[race - 1] : std::string_view("Unknown");
}

}  // namespace sc2v::answers
