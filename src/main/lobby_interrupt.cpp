#include "main/lobby_interrupt.hpp"

#include "main/game_summary.hpp"
#include "platform/game_log.hpp"

namespace sc2v {

LobbyInterrupt::LobbyInterrupt(const boost::asio::any_io_executor& executor) : platform_(install(executor)) {}

LobbyInterrupt::~LobbyInterrupt() = default;

void finish_record_at_interrupt(int exit_status)
{
    auto summary = game_summary(false, StepPacer{}, std::nullopt);
    finish_game_log(summary, "interrupted", exit_status);
}

}  // namespace sc2v
