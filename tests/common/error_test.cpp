#include <gtest/gtest.h>

#include "common/error.hpp"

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

}  // namespace
}  // namespace sc2v
