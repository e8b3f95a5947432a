#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Reading the record of the last game that a program the tests started left behind.
namespace sc2v::test {

// One line of the record: its tag ("log" for the heading and the program's notes, "out", "err",
// "in" or "sum") and its text.
struct LogLine {
    std::string tag;
    std::string text;

    friend bool operator==(const LogLine&, const LogLine&) = default;
};

// The record sc2-versus/last-game.log under `state_home`, line by line. Fails the test for a
// line that is not "TIME TAG TEXT", TIME in UTC to the millisecond, ending with the
// platform's line end; empty when there is no record.
std::vector<LogLine> read_last_game_log(const std::filesystem::path& state_home);

// The texts of the lines tagged `tag`, in order.
std::vector<std::string> texts_tagged(const std::vector<LogLine>& log, std::string_view tag);

// What the record says was written to the stream tagged `tag` ("out" or "err"), as the
// stream's bytes: each line and "\n", but a prompt (a line that an answer follows) alone.
std::string console_text(const std::vector<LogLine>& log, std::string_view tag);

}  // namespace sc2v::test
