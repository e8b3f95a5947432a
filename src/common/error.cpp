#include "common/error.hpp"

#include <string_view>

namespace sc2v {

Error::Error(std::string message)
{
    chain_.push_back(std::move(message));
}

Error Error::from(std::error_code code, std::span<const std::string> inserts)
{
    Error error(platform_text(code, inserts));
    error.code_ = code;
    return error;
}

Error Error::context(std::string message) const&
{
    return Error(*this).context(std::move(message));
}

Error Error::context(std::string message) &&
{
    chain_.insert(chain_.begin(), std::move(message));
    return std::move(*this);
}

namespace {

// Appends `text`, continuing each of its further lines after a line end and `indent`.
void append_indented(std::string& out, std::string_view text, std::string_view indent)
{
    for (std::size_t start = 0;;) {
        auto end = text.find('\n', start);
        out.append(text.substr(start, end - start));
        if (end == std::string_view::npos)
            break;
        out.push_back('\n');
        out.append(indent);
        start = end + 1;
    }
}

}  // namespace

std::string fill_message_inserts(std::string_view text, std::span<const std::string> inserts)
{
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '%' || i + 1 >= text.size() || !is_digit(text[i + 1]) || text[i + 1] == '0') {
            out += text[i++];
            continue;
        }
        std::size_t end = i + 2;
        if (end < text.size() && is_digit(text[end]))
            ++end;
        auto number = static_cast<std::size_t>(std::stoi(std::string(text.substr(i + 1, end - i - 1))));
        if (end < text.size() && text[end] == '!') {
            if (auto close = text.find('!', end + 1); close != std::string_view::npos)
                end = close + 1;
        }
        if (number <= inserts.size()) {
            out += inserts[number - 1];
        } else {
            bool space_after = end < text.size() && text[end] == ' ';
            bool space_before = !out.empty() && out.back() == ' ';
            bool ends_phrase = end >= text.size() || text[end] == '.' || text[end] == ',';
            if (space_after && (space_before || out.empty()))
                ++end;
            else if (space_before && ends_phrase)
                out.pop_back();
        }
        i = end;
    }
    return out;
}

std::string render_report(const Error& error)
{
    std::string out = "Error: " + error.message();
    auto causes = error.causes();
    if (!causes.empty()) {
        out += "\n\nCaused by:";
        if (causes.size() == 1) {
            out += "\n    ";
            append_indented(out, causes.front(), "    ");
        } else {
            for (std::size_t i = 0; i < causes.size(); ++i) {
                auto index = std::to_string(i);
                out += '\n';
                out.append(index.size() < 5 ? 5 - index.size() : 0, ' ');
                out += index + ": ";
                append_indented(out, causes[i], "       ");
            }
        }
    }
    out += '\n';
    return out;
}

std::string error_number(std::error_code code)
{
    std::string_view kind = code.category().name();
    if (code.category() == std::generic_category() || kind == "generic")
        kind = "errno";
    else if (code.category() == std::system_category() || kind == "system")
        kind = system_error_label;
    return std::string(kind) + " " + std::to_string(code.value());
}

std::string render_detailed(const Error& error)
{
    std::string out = error.message();
    for (const auto& cause : error.causes())
        out += ": " + cause;
    if (error.code())
        out += " [" + error_number(error.code()) + "]";
    return out;
}

}  // namespace sc2v
