#include "game/game.hpp"

#include "common/console.hpp"

namespace sc2v {

boost::asio::awaitable<Result<void>> Game::launch_game()
{
    print("Starting StarCraft II...\n");
    co_return fail("starting the game is not built yet");
}

boost::asio::awaitable<void> Game::stop_game() { co_return; }

}  // namespace sc2v
