#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "lobby/answers.hpp"
#include "platform/text.hpp"

namespace sc2v {
namespace {

TEST(Answers, TrimsUnicodeWhiteSpaceOnly)
{
    struct Case {
        const char* input;
        const char* trimmed;
    };
    const Case cases[] = {
        {" 3 \n", "3"},
        {"\t\r\n", ""},
        {"\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA9", "x y"},  // no-break, ideographic and paragraph spaces
        {"\xE2\x80\x8B"
         "3",
         "\xE2\x80\x8B"
         "3"},  // a zero-width space is not white space
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(answers::trim_white_space(c.input), c.trimmed);
    }
}

// Trimming takes whatever bytes it is given, UTF-8 or not.
TEST(Answers, TrimsOnlyWellFormedWhiteSpaceAndReadsNothingBeyondTheText)
{
    struct Case {
        std::string_view input;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {"\xBD", "\xBD"},                                      // a lone continuation byte
        {" \xF0", "\xF0"},                                     // a lead byte at the very end
        {"\xE3\x80 x", "\xE3\x80 x"},                          // an ideographic space cut short
        {"x \x80\x80\x80\x80\x80", "x \x80\x80\x80\x80\x80"},  // continuation bytes only
        {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},            // an overlong space is no space
        {"HTTP/1.1 \xF0\r\n", "HTTP/1.1 \xF0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
        // A buffer of exactly the text's size, so that the address sanitizer sees any read past it.
        std::vector<char> bytes(c.input.begin(), c.input.end());
        EXPECT_EQ(answers::trim_white_space(std::string_view(bytes.data(), bytes.size())), c.trimmed);
    }
}

TEST(Answers, StripsEveryQuoteAtBothEndsOnly)
{
    EXPECT_EQ(answers::strip_quotes(R"("C:\Games\StarCraft II")"), R"(C:\Games\StarCraft II)");
    EXPECT_EQ(answers::strip_quotes(R"(""a "b" c""")"), R"(a "b" c)");
    EXPECT_EQ(answers::strip_quotes(R"(" spaced ")"), " spaced ");
    EXPECT_EQ(answers::strip_quotes(R"(""")"), "");
}

TEST(Answers, RaceIsExactlyOneDigitFromOneToFour)
{
    EXPECT_EQ(answers::parse_race("1"), 1);
    EXPECT_EQ(answers::parse_race("4"), 4);
    for (const char* wrong : {"0", "5", "03", "3.", "Protoss", "", "+3"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(answers::parse_race(wrong));
    }
    EXPECT_EQ(answers::race_name(3), "Protoss");
}

TEST(Text, Utf8Validation)
{
    for (const char* good :
         {"", "plain", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(is_valid_utf8(good));
    }
    for (const char* bad :
         {"\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\x80"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(is_valid_utf8(bad));
    }
    EXPECT_EQ(to_utf8_lossy("a\xFF"
                            "b\xC3\xA9"),
              "a\xEF\xBF\xBD"
              "b\xC3\xA9");
}

}  // namespace
}  // namespace sc2v
