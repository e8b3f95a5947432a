#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness/programs.hpp"
#include "sim_common/options.hpp"
#include "support/program.hpp"

using namespace std::chrono_literals;

namespace sc2v::sim_common {
namespace {

// An options object with a field for each kind of target.
struct Sample {
    std::string name = "default";
    std::optional<std::string> file;
    std::uint16_t port = 7;
    std::optional<int> error;
    std::optional<std::chrono::milliseconds> after;
    std::string kind;
    bool on = false;
    friend bool operator==(const Sample&, const Sample&) = default;
};

std::vector<Option> sample_table(Sample& s)
{
    return {
        {"-name", "TEXT", text(s.name), "a name"},
        {"--file", "FILE", text(s.file), "a file"},
        {"-port", "N", number(s.port), "a port"},
        {"--error", "N", number(s.error), "an error number"},
        {"--after-ms", "N", milliseconds(s.after), "a time"},
        {"--kind", "KIND", one_of(s.kind, {"ping", "pong", "text"}), "a kind"},
        {"--on", "", flag(s.on), "a switch"},
        {"-ignored", "TEXT", ignored(), "taken and ignored"},
    };
}

std::expected<Sample, std::string> parse(std::vector<std::string> words)
{
    std::vector<char*> args;
    for (auto& word : words)
        args.push_back(word.data());
    return parse_options(sample_table, args);
}

TEST(OptionTable, StoresEachValueWhereItsRowSays)
{
    EXPECT_EQ(parse({}), Sample{});

    // A value is the next argument, whatever it looks like; a later option wins.
    auto parsed = parse({"-name", "--on", "--file", "f.txt", "-port", "65535", "--error", "-3", "--after-ms",
                         "250", "--kind", "pong", "-ignored", "x", "--on", "-port", "0"});
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    Sample expected{
        .name = "--on", .file = "f.txt", .port = 0, .error = -3, .after = 250ms, .kind = "pong", .on = true};
    EXPECT_EQ(*parsed, expected);
}

TEST(OptionTable, NamesTheFirstArgumentNotUnderstood)
{
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    const Case cases[] = {
        {{"--nope"}, "unknown switch --nope"},
        {{"--on", "on"}, "unknown switch on"},
        {{"-port"}, "expected a number after -port"},
        {{"-port", "65536"}, "expected a number after -port"},
        {{"-port", "80x"}, "expected a number after -port"},
        {{"-port", ""}, "expected a number after -port"},
        {{"--after-ms", "-1"}, "expected a number after --after-ms"},
        {{"--kind", "pang"}, "expected ping, pong or text after --kind"},
        {{"--file"}, "expected a value after --file"},
        {{"-port", "1", "-ignored"}, "expected a value after -ignored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto parsed = parse(c.args);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), c.problem);
    }
}

TEST(OptionTable, UsageListsTheRowsInTwoColumns)
{
    Sample s;
    std::vector<Option> table = {
        {"--file", "FILE", text(s.file), "a file"},
        {"--on", "", flag(s.on), "a switch"},
    };
    EXPECT_EQ(usage("prog", table, "Notes.\n"),
              "usage: prog [OPTION]...\n"
              "  --file FILE  a file\n"
              "  --on         a switch\n"
              "Notes.\n");
}

// Each simulator refuses a bad command line with its own exit status and its usage.
TEST(SimulatorCommandLine, ABadOneEndsWithTheUsage)
{
    struct Case {
        const char* program;
        std::vector<std::string> args;
        int status;
        std::string err_start;
    };
    const Case cases[] = {
        {test::programs::game_sim,
         {"-port", "0", "--before-response", "pang"},
         2,
         "sc2-game-sim: expected ping, pong or text after --before-response\nusage: sc2-game-sim "},
        {test::programs::game_sim,
         {"-dataVersion"},
         2,
         "sc2-game-sim: expected a value after -dataVersion\nusage: "},
        {test::programs::match_server_sim,
         {"--tcp-port", "0", "--udp-port", "65536"},
         1,
         "usage: sc2-match-server-sim "},
        {test::programs::match_server_sim, {"--listen", "localhost"}, 1, "usage: sc2-match-server-sim "},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err_start);
        auto run = test::run_program(c.program, c.args, "", dir.path(), 30s);
        EXPECT_EQ(run.exit_status, c.status);
        EXPECT_TRUE(run.err.starts_with(c.err_start)) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
}  // namespace sc2v::sim_common
