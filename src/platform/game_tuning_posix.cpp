#include "platform/game_tuning.hpp"

namespace sc2v {

// Timers are precise and a terminal's selection holds no writes here: nothing to ask.
GameTuning::GameTuning(ConsoleOutput& record) : record_(record) {}

GameTuning::~GameTuning() = default;

void GameTuning::put_back() noexcept {}

}  // namespace sc2v
