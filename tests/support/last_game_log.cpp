#include "support/last_game_log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "platform/state_folder.hpp"

namespace sc2v::test {

std::vector<LogLine> read_last_game_log(const std::filesystem::path& state_home)
{
    std::ifstream in(state_home / "sc2-versus" / "last-game.log", std::ios::binary);
    std::stringstream whole;
    whole << in.rdbuf();
    auto text = whole.str();

    static const std::regex line_form(
        R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) (log|out|err|in |sum) (.*))");
    std::vector<LogLine> lines;
    for (std::size_t at = 0; at < text.size();) {
        auto end = text.find(text_line_end, at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a line without its line end: " << text.substr(at);
            break;
        }
        auto line = text.substr(at, end - at);
        at = end + text_line_end.size();
        std::smatch match;
        if (line.find_first_of("\r\n") != std::string::npos || !std::regex_match(line, match, line_form)) {
            ADD_FAILURE() << "a line not in the record's form: \"" << line << "\"";
            continue;
        }
        auto tag = match[2].str();
        lines.push_back({tag == "in " ? "in" : tag, match[3].str()});
    }
    return lines;
}

std::vector<std::string> texts_tagged(const std::vector<LogLine>& log, std::string_view tag)
{
    std::vector<std::string> texts;
    for (const auto& line : log)
        if (line.tag == tag)
            texts.push_back(line.text);
    return texts;
}

std::string console_text(const std::vector<LogLine>& log, std::string_view tag)
{
    std::string text;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].tag != tag)
            continue;
        text += log[i].text;
        bool prompt = i + 1 < log.size() && log[i + 1].tag == "in";
        if (!prompt)
            text += "\n";
    }
    return text;
}

}  // namespace sc2v::test
