// The handling of the player's answers: the UTF-8 check, White_Space trimming, quote
// stripping and race parsing, fed any line. Trimming takes whatever bytes it is given, so it
// is checked on text that is not UTF-8 too.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "lobby/answers.hpp"
#include "platform/text.hpp"

namespace {

using sc2v::fuzz::check;
namespace answers = sc2v::answers;

// The characters of the Unicode White_Space property, encoded.
constexpr std::array<std::string_view, 25> white_space{
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

bool starts_with_white_space(std::string_view text)
{
    for (auto each : white_space)
        if (text.starts_with(each))
            return true;
    return false;
}

bool ends_with_white_space(std::string_view text)
{
    for (auto each : white_space)
        if (text.ends_with(each))
            return true;
    return false;
}

// True when `text` is made of White_Space characters only (UTF-8 sequences are prefix-free,
// so taking them off one at a time from the front decides it).
bool all_white_space(std::string_view text)
{
    while (!text.empty()) {
        bool found = false;
        for (auto each : white_space) {
            if (text.starts_with(each)) {
                text.remove_prefix(each.size());
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

// `part` is a view into `whole`; where it starts and ends there.
bool is_part_of(std::string_view part, std::string_view whole)
{
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void check_trimmed(std::string_view text)
{
    auto trimmed = answers::trim_white_space(text);
    check(trimmed.empty() || is_part_of(trimmed, text), "trimming does not yield a part of the text");
    if (!trimmed.empty()) {
        auto before = text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()));
        auto after = text.substr(before.size() + trimmed.size());
        check(all_white_space(before) && all_white_space(after), "trimming takes off more than white space");
    } else {
        check(all_white_space(text), "trimming empties text that is not all white space");
    }
    check(answers::trim_white_space(trimmed) == trimmed, "trimming twice trims more");
    check(!starts_with_white_space(trimmed) && !ends_with_white_space(trimmed),
          "white space is left at an end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view line(reinterpret_cast<const char*>(data), size);

    // Trimming any bytes stays inside them and takes off only white space.
    check_trimmed(line);

    auto lossy = sc2v::to_utf8_lossy(line);
    check(sc2v::is_valid_utf8(lossy), "the lossy conversion is not valid UTF-8");
    check(sc2v::is_valid_utf8(line) == (lossy == line),
          "valid text is not kept as it is, or invalid text is");
    check(sc2v::to_utf8_lossy(lossy) == lossy, "the lossy conversion changes valid text");
    if (!sc2v::is_valid_utf8(line))
        return 0;  // the console refuses the answer

    auto answer = answers::trim_white_space(line);
    check(sc2v::is_valid_utf8(answer), "trimming cuts a character");

    auto unquoted = answers::strip_quotes(answer);
    check(unquoted.empty() || is_part_of(unquoted, answer),
          "stripping quotes does not yield a part of the answer");
    check(!unquoted.starts_with('"') && !unquoted.ends_with('"'), "a quote is left at an end");
    check(answers::strip_quotes(unquoted) == unquoted, "stripping quotes twice strips more");
    check(sc2v::is_valid_utf8(unquoted), "stripping quotes cuts a character");
    if (!unquoted.empty()) {
        auto before = answer.substr(0, static_cast<std::size_t>(unquoted.data() - answer.data()));
        auto after = answer.substr(before.size() + unquoted.size());
        check(before.find_first_not_of('"') == std::string_view::npos &&
                  after.find_first_not_of('"') == std::string_view::npos,
              "stripping quotes takes off more than quotes");
    } else {
        check(answer.find_first_not_of('"') == std::string_view::npos, "stripping quotes empties a path");
    }

    static constexpr std::array<std::string_view, 4> races{"Terran", "Zerg", "Protoss", "Random"};
    auto race = answers::parse_race(answer);
    bool valid = answer == "1" || answer == "2" || answer == "3" || answer == "4";
    check(race.has_value() == valid,
          "a race is accepted that is not one of 1 to 4, or one of them is refused");
    if (race) {
        check(*race == answer[0] - '0', "the race value is not the digit");
        check(answers::race_name(*race) == races[*race - 1u], "the race name does not match the value");
    }
    return 0;
}
