#include "lobby/answers.hpp"

#include <array>

#include "platform/text.hpp"

namespace sc2v::answers {

namespace {

// The code point of the well-formed UTF-8 sequence `sequence`.
char32_t decode(std::string_view sequence)
{
    auto lead = static_cast<unsigned char>(sequence[0]);
    if (lead < 0x80)
        return lead;
    char32_t cp = lead & (0x7F >> sequence.size());
    for (char c : sequence.substr(1))
        cp = (cp << 6) | (static_cast<unsigned char>(c) & 0x3F);
    return cp;
}

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The length of the White_Space character that `text` starts with, or 0 when it starts with
// anything else. Bytes that are not well-formed UTF-8 are not white space.
std::size_t white_space_length(std::string_view text)
{
    auto length = utf8_sequence_length(text);
    return length > 0 && is_white_space(decode(text.substr(0, length))) ? length : 0;
}

bool is_continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string_view trim_white_space(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto length = white_space_length(text.substr(begin));
        if (length == 0)
            break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // A character ending at `end` starts at the last byte before it that is no
        // continuation byte, at most four bytes back.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && is_continuation(text[start]))
            --start;
        if (white_space_length(text.substr(start, end - start)) != end - start)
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
