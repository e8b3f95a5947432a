#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include "common/error.hpp"
#include "support/platform.hpp"

namespace sc2v {
namespace {

TEST(Error, ContextPutsTheNewMessageOutermost)
{
    auto error = Error("connection refused").context("connect TCP tunnel 1.2.3.4:10044");
    EXPECT_EQ(error.message(), "connect TCP tunnel 1.2.3.4:10044");
    ASSERT_EQ(error.causes().size(), 1u);
    EXPECT_EQ(error.causes()[0], "connection refused");
}

TEST(Error, PlatformErrorsKeepTheirTextAndCode)
{
    auto code = std::make_error_code(std::errc::connection_refused);
    auto error = Error::from(code).context("outer");
    EXPECT_EQ(error.causes()[0], code.message());
    EXPECT_EQ(error.code(), code);
}

// Windows' texts come with their placeholders in place: filled where the caller knows what
// goes there, otherwise dropped without leaving a stray space.
TEST(Error, MessageInsertsAreFilledOrDropped)
{
    struct Case {
        std::string_view text;
        std::vector<std::string> inserts;
        std::string_view expected;
    };
    const Case cases[] = {
        {"Bad EXE format for %1.", {"C:\\SC2_x64.exe"}, "Bad EXE format for C:\\SC2_x64.exe."},
        {"Bad EXE format for %1.", {}, "Bad EXE format for."},
        {"%1 is not a valid Win32 application.", {}, "is not a valid Win32 application."},
        {"The file %1 cannot be found, %2 said", {"a"}, "The file a cannot be found, said"},
        {"Copy %1!s! to %2!s!", {"x", "y"}, "Copy x to y"},
        {"%10 of %1", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, "j of a"},
        {"100% sure, %0 and %% stay", {}, "100% sure, %0 and %% stay"},
        {"ends with %", {}, "ends with %"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fill_message_inserts(c.text, c.inserts), c.expected);
    }
}

struct ReportCase {
    const char* name;
    Error error;
    const char* report;
};

TEST(Error, ReportLayouts)
{
    const ReportCase cases[] = {
        {"no cause", Error("downloaded map file is empty"), "Error: downloaded map file is empty\n"},
        {"one cause",
         Error("HTTP status client error (404 Not Found)").context("map download returned error status"),
         "Error: map download returned error status\n\nCaused by:\n    HTTP status client error (404 Not "
         "Found)\n"},
        {"two causes",
         Error("refused").context("connect TCP tunnel 1.2.3.4:10044").context("TCP tunnel disconnected"),
         "Error: TCP tunnel disconnected\n\nCaused by:\n    0: connect TCP tunnel 1.2.3.4:10044\n    1: "
         "refused\n"},
        {"multi-line single cause", Error("first\nsecond").context("outer"),
         "Error: outer\n\nCaused by:\n    first\n    second\n"},
        {"multi-line numbered cause", Error("root").context("a\nb").context("outer"),
         "Error: outer\n\nCaused by:\n    0: a\n       b\n    1: root\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render_report(c.error), c.report);
    }
}

TEST(Error, ReportNumbersRightAlignedInFiveColumns)
{
    auto error = Error("root");
    for (int i = 0; i < 11; ++i)
        error = std::move(error).context("level");
    auto report = render_report(error);
    EXPECT_NE(report.find("\n    9: level\n   10: root\n"), std::string::npos) << report;
}

// The record of the last game holds a platform error's number beside its text, which Windows
// gives in the player's language; the console and the report show the text alone.
TEST(Error, DetailedRenderingAddsThePlatformsNumber)
{
    const std::error_code refused = boost::system::error_code(boost::asio::error::connection_refused);
    const std::string refused_number = test::on_windows ? "Windows error 10061" : "errno 111";
    struct Case {
        const char* what;
        Error error;
        std::string detailed;
    };
    const Case cases[] = {
        {"no code", Error("TCP tunnel disconnected"), "TCP tunnel disconnected"},
        {"causes without a code", Error("standard input has ended").context("failed to read input"),
         "failed to read input: standard input has ended"},
        {"a socket's error under context", Error::from(refused).context("connect TCP tunnel 127.0.0.1:10044"),
         "connect TCP tunnel 127.0.0.1:10044: " + refused.message() + " [" + refused_number + "]"},
        {"the C library's error", Error::from(std::make_error_code(std::errc::no_such_file_or_directory)),
         std::make_error_code(std::errc::no_such_file_or_directory).message() + " [errno " +
             std::to_string(ENOENT) + "]"},
        {"a code of another kind",
         Error::from(boost::system::error_code(boost::asio::error::eof)).context("UDP bridge disconnected"),
         "UDP bridge disconnected: End of file [asio.misc 2]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(render_detailed(c.error), c.detailed);
        EXPECT_EQ(render_report(c.error).find(" ["), std::string::npos) << "the report shows no number";
    }
}

}  // namespace
}  // namespace sc2v
