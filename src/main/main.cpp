#include <csignal>
#include <exception>

#include "main/app.hpp"
#include "main/console_window.hpp"
#include "platform/console.hpp"
#include "platform/game_log.hpp"
#include "runtime/runtime.hpp"

int main()
{
    using namespace sc2v;
#ifdef SIGPIPE
    // A closed standard output must fail the write (a fatal stop with status 101), not kill us.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // Whatever ends the program, a console window of its own stays until the player has read it.
    set_last_step(hold_console_window);
    start_last_game_record();
    auto runtime = Runtime::create();
    if (!runtime)
        fatal_stop("Failed building the Runtime: " + runtime.error().message());

    Result<void> outcome;
    GameTally tally;
    try {
        outcome = (*runtime)->block_on(run(**runtime, tally));
    } catch (const std::exception& e) {
        fatal_stop(std::string("fatal: ") + e.what());
    }
    runtime->reset();  // cancels the tasks still running and joins every thread

    if (!outcome)
        print_error(render_report(outcome.error()));
    int status = outcome ? 0 : 1;
    // The relay's tasks have ended: the record's figures are final.
    std::optional<std::string> ending;
    if (!outcome)
        ending = render_detailed(outcome.error());
    finish_game_log(game_summary(tally), ending, status);
    hold_console_window();
    return status;
}
