// The game simulator: takes the game's own switches and serves its API at /sc2api.
//
// Started by the launcher in the game's place, it gets the game's switches alone; the
// environment brings the rest. SC2V_GAME_SIM_SWITCHES holds further switches, one a line,
// taken after the command line's; with SC2V_GAME_SIM_START_FILE set, the simulator writes
// there how it was started: its process id, its working folder and its arguments, one a line.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "game_sim.hpp"
#include "sim_common/platform.hpp"

namespace {

void record_start(const char* path, std::span<char* const> args)
{
    auto pid = sc2v::sim_common::process_id();
    auto folder = std::filesystem::current_path().u8string();
    std::ofstream out(path, std::ios::binary);
    out << pid << "\n" << std::string(folder.begin(), folder.end()) << "\n";
    for (const char* arg : args)
        out << arg << "\n";
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a test tool that throws ends with the runtime's report
int main(int argc, char** argv)
{
    sc2v::sim_common::write_lines_as_they_are();
    sc2v::sim_common::leave_console_interrupts_to_the_program();
    std::span<char* const> given(argv + 1, static_cast<std::size_t>(argc - 1));
    if (const char* start_file = std::getenv("SC2V_GAME_SIM_START_FILE"))
        record_start(start_file, given);
    std::vector<std::string> more;
    if (const char* switches = std::getenv("SC2V_GAME_SIM_SWITCHES")) {
        std::istringstream lines(switches);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty())
                more.push_back(line);
    }
    std::vector<char*> args(given.begin(), given.end());
    for (auto& word : more)
        args.push_back(word.data());

    auto options = sc2v::game_sim::parse_options(args);
    if (!options) {
        std::fprintf(stderr, "sc2-game-sim: %s\n%s", options.error().c_str(),
                     sc2v::game_sim::usage().c_str());
        return 2;
    }
    if (options->exit_at_start)
        return *options->exit_at_start;
    boost::asio::io_context ctx;
    sc2v::game_sim::GameSim sim(*options);
    int status = 0;
    boost::asio::co_spawn(ctx, sim.run(), [&status](std::exception_ptr failure) {
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "sc2-game-sim: %s\n", e.what());
            status = 1;
        }
    });
    ctx.run();
    return status;
}
