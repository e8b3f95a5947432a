// The map server's status, read without a transfer: the reason phrase of its status line, read
// by hand (curl keeps no copy of it), and the error a status that is no success becomes.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "lobby/http_status.hpp"

namespace sc2v {
namespace {

TEST(ReasonPhrase, IsTheTextAfterTheCodeMadeSafeToShow)
{
    using namespace std::string_view_literals;
    struct Case {
        std::string_view line;
        std::string_view reason;
    };
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found\r\n", "Not Found"},
        {"HTTP/1.1 200 OK", "OK"},
        {"HTTP/1.1  599   Odd  Failure \t\r\n", "Odd  Failure"},
        {"HTTP/1.1 204\r\n", ""},
        {"HTTP/1.1 204 \r\n", ""},
        {"HTTP/2 200\r\n", ""},
        {"HTTP/1.1", ""},
        {"", ""},
        // Not UTF-8, or cut short at the line's end: a replacement character for each byte.
        {"HTTP/1.1 598 Bad \xBD Phrase\r\n", "Bad \uFFFD Phrase"},
        {"HTTP/1.1 598 Cut \xE2\x82", "Cut \uFFFD\uFFFD"},
        // Control characters, C1 included, would reach the console in the error report; a tab may stay.
        {"HTTP/1.1 597 Red\x1B[31m\x7F\xC2\x9B\ttab\x00\r\n"sv, "Red\uFFFD[31m\uFFFD\uFFFD\ttab\uFFFD"},
        {"HTTP/1.1 596 Caf\xC3\xA9 \xE2\x82\xAC\r\n", "Caf\xC3\xA9 \xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.line)));
        // A buffer of exactly the line's size, so that the address sanitizer sees any read past it.
        std::vector<char> bytes(c.line.begin(), c.line.end());
        EXPECT_EQ(reason_phrase(std::string_view(bytes.data(), bytes.size())), c.reason);
    }
}

// The class comes from the first digit; a well-known phrase is used whatever the server said,
// the server's own only for other codes.
TEST(HttpStatusError, NamesTheClassTheCodeAndAPhrase)
{
    struct Case {
        long status;
        std::string reason;
        std::string message;
    };
    const Case cases[] = {
        {404, "Nope", "HTTP status client error (404 Not Found)"},
        {100, "", "HTTP status informational response (100 Continue)"},
        {199, "Odd", "HTTP status informational response (199 Odd)"},
        {304, "", "HTTP status redirection (304 Not Modified)"},
        {306, "", "HTTP status redirection (306)"},
        {418, "", "HTTP status client error (418 I'm a teapot)"},
        {511, "", "HTTP status server error (511 Network Authentication Required)"},
        {599, "Bad \xBD", "HTTP status server error (599 Bad \uFFFD)"},
        {200, "OK", "HTTP status of no known class (200 OK)"},
        {600, "", "HTTP status of no known class (600)"},
        {99, "", "HTTP status of no known class (99)"},
        {0, "", "HTTP status of no known class (0)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http_status_error(c.status, c.reason).message(), c.message);
}

}  // namespace
}  // namespace sc2v
