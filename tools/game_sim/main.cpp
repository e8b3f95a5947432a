// The game simulator: takes the game's own switches and serves its API at /sc2api.
#include <cstdio>
#include <exception>
#include <span>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "game_sim.hpp"

int main(int argc, char** argv)
{
    std::string problem;
    auto options = sc2v::sim::parse_options(std::span<char* const>(argv + 1, static_cast<std::size_t>(argc - 1)), problem);
    if (!options) {
        std::fprintf(stderr, "sc2-game-sim: %s\n", problem.c_str());
        return 2;
    }
    boost::asio::io_context ctx;
    sc2v::sim::GameSim sim(*options);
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
