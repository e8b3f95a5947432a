#pragma once

#include <charconv>
#include <chrono>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// A simulator's options, declared as a table: each row names an option, says what it takes,
// where its value goes and what it does. One parser reads any table, and the usage text is
// made from the same rows.
namespace sc2v::sim_common {

// Reads the whole of `text` as a decimal number into `out`; false, leaving `out` as it was,
// when it is not one or does not fit.
template <typename Number>
bool parse_number(std::string_view text, Number& out)
{
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return false;
    out = value;
    return true;
}

// Where an option's value goes: `store` takes it and yields false when it does not understand
// it. `expected` says what the value must be ("a number"), for the problem's text; it is empty
// for a switch, which takes no value (its `store` gets an empty one).
struct Target {
    std::string expected;
    std::function<bool(std::string_view value)> store;
};

// One row of a table.
struct Option {
    std::string_view name;   // as typed: "-port", "--port-file"
    std::string_view takes;  // the value's name in the usage text ("N", "FILE"); empty for a switch
    Target target;           // where the value goes
    std::string_view help;   // what the option does, one line of the usage text
};

// The targets: a value kept as it is; a number (of the target's type); milliseconds, as a
// number; one of a few words; a switch that sets `on`; a value taken and dropped.
Target text(std::string& out);
Target text(std::optional<std::string>& out);
Target milliseconds(std::optional<std::chrono::milliseconds>& out);
Target one_of(std::string& out, std::initializer_list<std::string_view> choices);
Target flag(bool& on);
Target ignored();

template <typename Number>
Target number(Number& out)
{
    return {"a number", [&out](std::string_view value) { return parse_number(value, out); }};
}

template <typename Number>
Target number(std::optional<Number>& out)
{
    return {"a number", [&out](std::string_view value) {
                Number n{};
                if (!parse_number(value, n))
                    return false;
                out = n;
                return true;
            }};
}

// Stores each option of `args` in its row's target, in order; an option that takes a value
// takes the next argument whatever it is. Yields, for the first argument not understood, the
// problem's text: "unknown switch NAME" or "expected EXPECTED after NAME".
std::expected<void, std::string> parse_options(std::span<const Option> table, std::span<char* const> args);

// The usage text: "usage: PROGRAM [OPTION]...", a line for each row in the table's order
// (its name and what it takes, then its help, in two columns), then `notes`.
std::string usage(std::string_view program, std::span<const Option> table, std::string_view notes);

// A simulator's table: the rows whose targets are the fields of `options`.
template <typename Options>
using TableOf = std::vector<Option> (*)(Options& options);

// The options `args` give, from `Options`' defaults, or the problem's text as above.
template <typename Options>
std::expected<Options, std::string> parse_options(TableOf<Options> table_of, std::span<char* const> args)
{
    Options options;
    auto table = table_of(options);
    if (auto parsed = parse_options(table, args); !parsed)
        return std::unexpected(std::move(parsed.error()));
    return options;
}

template <typename Options>
std::string usage(std::string_view program, TableOf<Options> table_of, std::string_view notes)
{
    Options defaults;
    return usage(program, table_of(defaults), notes);
}

}  // namespace sc2v::sim_common
