#include "main/interrupt.hpp"

#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "main/game_summary.hpp"

namespace sc2v {

InterruptAction interrupt_action(RunPhase phase, InterruptKind kind, bool first)
{
    switch (phase) {
        case RunPhase::lobby:
            return InterruptAction::end_in_lobby;
        case RunPhase::game:
        case RunPhase::clean_up:
            if (kind == InterruptKind::process_end)
                return InterruptAction::end_game_and_hold;
            return first ? InterruptAction::end_game : InterruptAction::end_at_once;
        case RunPhase::ended:
            break;
    }
    return InterruptAction::leave_to_platform;
}

void InterruptHandler::enter(RunPhase phase)
{
    {
        std::lock_guard lock(mutex_);
        phase_ = phase;
    }
    if (phase == RunPhase::ended)
        ended_.notify_all();
}

InterruptHandler::GameInReach::~GameInReach()
{
    if (!handler_)
        return;
    std::lock_guard lock(handler_->reach_mutex_);
    handler_->end_game_now_ = nullptr;
}

InterruptHandler::GameInReach InterruptHandler::reach_game(EndGameNow end_game_now)
{
    std::lock_guard lock(reach_mutex_);
    if (end_game_now_)
        throw std::logic_error("a game is within the interrupt's reach already");
    end_game_now_ = std::move(end_game_now);
    return GameInReach(this);
}

InterruptAction InterruptHandler::take(InterruptKind kind, int platform_status)
{
    InterruptAction action;
    {
        std::lock_guard lock(mutex_);
        action = interrupt_action(phase_, kind, !taken_in_game_);
        if (action != InterruptAction::end_in_lobby && action != InterruptAction::leave_to_platform)
            taken_in_game_ = true;
    }
    switch (action) {
        case InterruptAction::end_in_lobby:
            console_.finish_record(game_summary(false, StepPacer{}, std::nullopt), "interrupted",
                                   platform_status);
            break;
        case InterruptAction::end_game:
        case InterruptAction::end_game_and_hold:
            interrupt_.raise();
            break;
        case InterruptAction::end_at_once:
            end_at_once();
        case InterruptAction::leave_to_platform:
            break;
    }
    return action;
}

void InterruptHandler::end_at_once()
{
    // Held to the end, so that the game is not dropped meanwhile.
    std::lock_guard lock(reach_mutex_);
    if (end_game_now_)
        end_game_now_();
    console_.finish_record({}, "interrupted again", 1);
    std::_Exit(1);
}

void InterruptHandler::hold(std::chrono::steady_clock::duration at_most)
{
    std::unique_lock lock(mutex_);
    auto ended = [this] { return phase_ == RunPhase::ended; };
    if (at_most == std::chrono::steady_clock::duration::max())
        ended_.wait(lock, ended);
    else
        ended_.wait_for(lock, at_most, ended);
}

}  // namespace sc2v
