/*
 * Checks how windows_command_line joins a program path and its arguments into one string: the
 * program is quoted even without spaces, an argument only when its text needs it, and text that
 * cannot be written comes back as an error.
 */
#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace sc2v {
namespace {

TEST(WindowsCommandLine, QuotesEachArgumentSoTheRuntimeParserReadsItBack)
{
    struct Case {
        std::string argument;
        std::string written;
    };
    // In a\"b the one backslash doubles and the quote gains its own, so three stand before the
    // quote.
    const Case cases[] = {
        {"-port", "-port"},
        {"", "\"\""},
        {"my game host", "\"my game host\""},
        {"tab\there", "\"tab\there\""},
        {R"(a\b\\c)", R"(a\b\\c)"},             // backslashes alone stay as they are
        {R"(say "hi")", R"("say \"hi\"")"},     // quotes are escaped
        {R"(a\"b)", R"("a\\\"b")"},             // backslashes before a quote pair up
        {R"(ends with\)", R"("ends with\\")"},  // and before the closing quote
        {R"(x\\)", R"(x\\)"},                   // unquoted: a trailing backslash stays single
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        std::vector<std::string> arguments{c.argument};
        auto line = windows_command_line(R"(C:\Program Files (x86)\StarCraft II\SC2_x64.exe)", arguments);
        // Stops here on an error, since the next check dereferences the result.
        ASSERT_TRUE(line.has_value()) << line.error().message();
        EXPECT_EQ(*line, R"("C:\Program Files (x86)\StarCraft II\SC2_x64.exe" )" + c.written);
    }
}

TEST(WindowsCommandLine, KeepsTheOrderOfTheArguments)
{
    std::vector<std::string> arguments{"-listen", "127.0.0.1", "-port", "10001"};
    EXPECT_EQ(windows_command_line("game.exe", arguments).value(),
              "\"game.exe\" -listen 127.0.0.1 -port 10001");
}

TEST(WindowsCommandLine, RefusesTextACommandLineCannotCarry)
{
    // The explicit length 3 keeps the NUL and the b; without it the string would end at "a".
    std::vector<std::string> with_nul{std::string("a\0b", 3)};
    EXPECT_EQ(windows_command_line("game.exe", with_nul).error().code(), std::errc::invalid_argument);
    // A quote is refused here though arguments may hold one: the runtime parser knows no backslash
    // escape in the program name.
    EXPECT_EQ(windows_command_line("my \"game\".exe", {}).error().code(), std::errc::invalid_argument);
}

}  // namespace
}  // namespace sc2v
