#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The player's answers, as plain text functions: checking, trimming and parsing.
namespace sc2v::answers {

// `text` without leading and trailing characters of the Unicode White_Space property.
// Bytes that are not well-formed UTF-8 are not white space: trimming stops at them.
std::string_view trim_white_space(std::string_view text);

// `text` without every double quote at its start and at its end; quotes inside stay.
std::string_view strip_quotes(std::string_view text);

// The race value of an answer that is exactly "1", "2", "3" or "4".
std::optional<std::uint8_t> parse_race(std::string_view answer);

// The API name of a race value from 1 to 4 ("Terran", "Zerg", "Protoss", "Random").
std::string_view race_name(std::uint8_t race);

}  // namespace sc2v::answers
