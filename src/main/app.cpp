#include "main/app.hpp"

#include <exception>
#include <memory>
#include <string>

#include "client/sc2_client.hpp"
#include "config/build_config.hpp"
#include "config/settings.hpp"
#include "game/game.hpp"
#include "lobby/lobby.hpp"
#include "main/console_window.hpp"
#include "main/end_of_game.hpp"
#include "main/game_start.hpp"
#include "main/interrupt.hpp"
#include "main/lifecycle.hpp"
#include "platform/game_tuning.hpp"

namespace sc2v {

namespace {

// What an exception that escaped says, as the fatal stop shows it.
std::string thrown_text(const std::exception_ptr& thrown)
{
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
        return std::string("fatal: ") + e.what();
    } catch (...) {
        return "fatal: unknown exception";
    }
}

}  // namespace

boost::asio::awaitable<RunOutcome> run(Runtime& runtime, ProgramConsole& console, GameTally& tally,
                                       InterruptHandler& interrupts)
{
    console.set_title(std::string("sc2-versus ") + build_config::version);
    auto settings = default_settings();
    // The executors are named locals (GCC 12 `co_await` temporaries: see the README).
    auto blocking = runtime.blocking_executor();
    auto lobby = co_await prepare_lobby(console, settings, std::move(blocking));
    if (!lobby || *lobby)
        co_return lobby;
    auto shared = std::make_shared<const Settings>(std::move(settings));
    // A port held by another program (an earlier game left running among them) stops the run
    // before anything reaches that program.
    if (auto free = check_game_ports(*shared); !free)
        co_return fail(std::move(free.error()));

    Game game(shared, console);
    Sc2Client client(shared, console);
    tally.started = true;
    // From the game's start, the clean-up below must run to its end whatever the console does.
    console.keep_write_failures();
    // The system's timer and console are set for the game (Windows'), put back at its end.
    GameTuning tuning(console);
    // From the game's start, an interrupt ends the game, not the program; a player who insists
    // has the game ended at once until it has been stopped, and the console put back, as the
    // program then ends without its clean-up.
    auto game_in_reach = interrupts.reach_game([&game, &tuning] {
        game.kill_now();
        tuning.put_back();
    });
    interrupts.enter(RunPhase::game);
    auto workers = runtime.worker_executor();
    // What escapes the game is an error like any other here, so that the clean-up still runs;
    // it is thrown on afterwards, a fatal stop.
    std::exception_ptr thrown;
    Error error("");
    try {
        error = co_await run_game(game, client, shared, std::move(workers), console, tally.traffic,
                                  interrupts.interrupt());
    } catch (...) {
        thrown = std::current_exception();
        error = Error(thrown_text(thrown));
    }
    interrupts.enter(RunPhase::clean_up);
    tally.pacing = client.pacer();
    console.print(error.message() + "\n");
    auto main_executor = runtime.main_executor();
    const OpenEnterKey open_enter_key = [main_executor] { return EnterKey::open(main_executor); };
    co_await end_game(client, *shared, console, interrupts.interrupt(), open_enter_key);
    (void)co_await client.disconnect();
    co_await game.stop_game();
    if (thrown)
        std::rethrow_exception(thrown);
    co_return fail(std::move(error));
}

int end_program(ProgramConsole& console, const RunOutcome& outcome, const GameTally& tally,
                InterruptHandler& interrupts)
{
    // The relay's tasks have ended: the record's figures are final.
    auto summary = game_summary(tally);
    std::optional<std::string> ending;
    if (!outcome) {
        console.print_error(render_report(outcome.error()));
        ending = render_detailed(outcome.error());
    } else if (*outcome) {
        ending = missing_build_ending(**outcome);
        console.print(missing_build_message(**outcome));
    }
    if (auto failure = console.write_failure())
        console.fatal_stop(*failure, summary, {});
    int status = outcome && !*outcome ? 0 : 1;
    console.finish_record(summary, ending, status);
    interrupts.enter(RunPhase::ended);
    hold_console_window(console);
    return status;
}

}  // namespace sc2v
