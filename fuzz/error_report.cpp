// The error report written at exit, for any message and any chain of causes. The report
// must be exactly the message, then the causes under "Caused by:", indented as the report
// lays them out, so that each one can be read back whole; and valid UTF-8 when they all are.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "check.hpp"
#include "common/error.hpp"
#include "platform/text.hpp"

namespace {

using sc2v::fuzz::check;

// `text` with every line end followed by `indent`.
std::string indented(const std::string& text, const std::string& indent)
{
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n')
            out += indent;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    // Up to 120 causes, so that the numbers take up to three digits.
    auto cause_count = input.ConsumeIntegralInRange<std::size_t>(0, 120);
    std::vector<std::string> messages;
    for (std::size_t i = 0; i <= cause_count && input.remaining_bytes() > 0; ++i)
        messages.push_back(input.ConsumeRandomLengthString(256));
    if (messages.empty())
        messages.emplace_back();

    // The root cause first; each further message is the context of the one before.
    sc2v::Error error(messages.back());
    for (auto it = messages.rbegin() + 1; it != messages.rend(); ++it)
        error = error.context(*it);
    check(error.message() == messages.front() && error.causes().size() + 1 == messages.size(),
          "the error does not keep its chain");

    std::string expected = "Error: " + messages.front();
    if (messages.size() > 1) {
        expected += "\n\nCaused by:";
        for (std::size_t i = 1; i < messages.size(); ++i) {
            if (messages.size() == 2) {
                expected += "\n    " + indented(messages[i], "    ");
            } else {
                auto index = std::to_string(i - 1);
                expected += "\n" + std::string(5 - index.size(), ' ') + index + ": " +
                            indented(messages[i], "       ");
            }
        }
    }
    expected += "\n";

    auto report = sc2v::render_report(error);
    check(report == expected, "the report is not laid out as expected");
    bool all_valid = true;
    for (const auto& message : messages)
        all_valid = all_valid && sc2v::is_valid_utf8(message);
    check(!all_valid || sc2v::is_valid_utf8(report), "the report of valid messages is not valid UTF-8");
    return 0;
}
