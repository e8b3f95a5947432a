#include "main/lobby_interrupt.hpp"

#include "main/game_summary.hpp"

namespace sc2v {

LobbyInterrupt::LobbyInterrupt(const boost::asio::any_io_executor& executor, ProgramConsole& console)
    : platform_(install(executor, console))
{
}

LobbyInterrupt::~LobbyInterrupt() = default;

void finish_record_at_interrupt(ProgramConsole& console, int exit_status)
{
    auto summary = game_summary(false, StepPacer{}, std::nullopt);
    console.finish_record(summary, "interrupted", exit_status);
}

}  // namespace sc2v
