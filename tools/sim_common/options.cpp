#include "sim_common/options.hpp"

#include <algorithm>

namespace sc2v::sim_common {

Target text(std::string& out)
{
    return {"a value", [&out](std::string_view value) {
                out = value;
                return true;
            }};
}

Target text(std::optional<std::string>& out)
{
    return {"a value", [&out](std::string_view value) {
                out = std::string(value);
                return true;
            }};
}

Target milliseconds(std::optional<std::chrono::milliseconds>& out)
{
    return {"a number", [&out](std::string_view value) {
                unsigned count = 0;
                if (!parse_number(value, count))
                    return false;
                out = std::chrono::milliseconds(count);
                return true;
            }};
}

Target one_of(std::string& out, std::initializer_list<std::string_view> choices)
{
    // "a, b or c"
    std::string expected;
    for (auto choice = choices.begin(); choice != choices.end(); ++choice) {
        if (choice != choices.begin())
            expected += choice + 1 == choices.end() ? " or " : ", ";
        expected += *choice;
    }
    return {std::move(expected), [&out, words = std::vector(choices)](std::string_view value) {
                if (std::find(words.begin(), words.end(), value) == words.end())
                    return false;
                out = value;
                return true;
            }};
}

Target flag(bool& on)
{
    return {"", [&on](std::string_view) {
                on = true;
                return true;
            }};
}

Target ignored()
{
    return {"a value", [](std::string_view) { return true; }};
}

std::expected<void, std::string> parse_options(std::span<const Option> table, std::span<char* const> args)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        auto row =
            std::find_if(table.begin(), table.end(), [name](const Option& o) { return o.name == name; });
        if (row == table.end())
            return std::unexpected("unknown switch " + std::string(name));
        const Target& target = row->target;
        if (target.expected.empty()) {
            target.store({});
            continue;
        }
        if (i + 1 == args.size() || !target.store(args[i + 1]))
            return std::unexpected("expected " + target.expected + " after " + std::string(name));
        ++i;
    }
    return {};
}

std::string usage(std::string_view program, std::span<const Option> table, std::string_view notes)
{
    auto left = [](const Option& o) {
        return o.takes.empty() ? std::string(o.name) : std::string(o.name) + " " + std::string(o.takes);
    };
    std::size_t width = 0;
    for (const auto& row : table)
        width = std::max(width, left(row).size());

    std::string text = "usage: " + std::string(program) + " [OPTION]...\n";
    for (const auto& row : table) {
        auto column = left(row);
        text += "  " + column + std::string(width - column.size() + 2, ' ') + std::string(row.help) + "\n";
    }
    text += notes;
    return text;
}

}  // namespace sc2v::sim_common
