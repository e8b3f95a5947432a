#include <exception>

#include "main/app.hpp"
#include "main/console_window.hpp"
#include "main/interrupt.hpp"
#include "platform/console.hpp"
#include "platform/one_copy.hpp"
#include "runtime/runtime.hpp"

int main()
{
    using namespace sc2v;
    StandardConsole console;
    // A second copy would reach the first copy's game and take over its record.
    if (!claim_the_one_copy()) {
        console.print("sc2-versus is already running\n");
        hold_console_window(console);
        return 1;
    }
    start_last_game_record(console);
    // One handler of interrupts for the whole run, from the record's start to the program's end.
    InterruptHandler interrupts(console);
    InterruptSource interrupt_source(interrupts);
    // Whatever ends the program, a console window of its own stays until the player has read it.
    auto hold_window = [&console] { hold_console_window(console); };
    auto runtime = Runtime::create();
    if (!runtime)
        console.fatal_stop("Failed building the Runtime: " + runtime.error().message(), {}, hold_window);

    RunOutcome outcome;
    GameTally tally;
    try {
        outcome = (*runtime)->block_on(run(**runtime, console, tally, interrupts));
    } catch (const std::exception& e) {
        console.fatal_stop(std::string("fatal: ") + e.what(), {}, hold_window);
    }
    runtime->reset();  // cancels the tasks still running and joins every thread
    return end_program(console, outcome, tally, interrupts);
}
