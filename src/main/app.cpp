#include "main/app.hpp"

#include <memory>

#include "client/sc2_client.hpp"
#include "config/settings.hpp"
#include "game/game.hpp"
#include "lobby/lobby.hpp"
#include "main/interrupt.hpp"
#include "main/lifecycle.hpp"
#include "platform/console.hpp"

namespace sc2v {

boost::asio::awaitable<Result<void>> run(Runtime& runtime, GameTally& tally)
{
    auto settings = default_settings();
    if (auto lobby = co_await prepare_lobby(settings, runtime.blocking_executor()); !lobby)
        co_return lobby;
    auto shared = std::make_shared<const Settings>(std::move(settings));

    Game game(shared);
    Sc2Client client(shared);
    tally.started = true;
    // From the game's start to the end of the clean-up, an interrupt ends the game, not the program.
    InterruptHandler interrupts(runtime.main_executor());
    auto error = co_await run_game(game, client, shared, runtime.worker_executor(), tally.traffic,
                                   interrupts.interrupt());
    tally.pacing = client.pacer();
    print(error.message() + "\n");
    (void)co_await client.disconnect();
    co_await game.stop_game();
    co_return fail(std::move(error));
}

}  // namespace sc2v
