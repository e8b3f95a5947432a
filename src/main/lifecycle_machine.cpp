#include "main/lifecycle_machine.hpp"

#include <random>
#include <utility>

namespace sc2v {

namespace {

// The end of a relay task's branch: `message` over the task's error when it had one,
// otherwise `message` alone.
ExchangeEnd disconnection(const TaskOutcome& outcome, const char* message)
{
    if (!outcome.is_abnormal() && !outcome.is_success())
        return {nullptr, fail(outcome.error().context(message))};
    return {nullptr, fail(message)};
}

ExchangeEnd interrupted()
{
    return {nullptr, fail("interrupted")};
}

LifecycleAction action(LifecycleAction::Type type)
{
    LifecycleAction action;
    action.type = type;
    return action;
}

}  // namespace

Branch random_first_branch()
{
    thread_local std::minstd_rand engine{std::random_device{}()};
    return Branch{std::uniform_int_distribution<std::size_t>(0, branch_count - 1)(engine)};
}

LifecycleMachine::LifecycleMachine(Exchanges exchanges, Graces graces, FirstBranch first)
    : exchanges_(exchanges), graces_(graces), first_(std::move(first))
{
}

std::optional<ExchangeEnd> LifecycleMachine::decide_end(Wake& wake) const
{
    // The interrupt ends the game's branch once nothing is under way, whatever else ended.
    if (interrupted_ && !running_)
        return interrupted();
    std::optional<ExchangeEnd> game;
    if (wake.exchange && (wake.exchange->thrown || !wake.exchange->result || exchanges_ == Exchanges::single))
        game = std::move(wake.exchange);
    if (game || wake.tcp_tunnel || wake.udp_bridge) {
        auto first = first_();
        for (std::size_t i = 0; i < branch_count; ++i) {
            switch (Branch{(std::to_underlying(first) + i) % branch_count}) {
                case Branch::game:
                    if (game)
                        return game;
                    break;
                case Branch::tcp_tunnel:
                    if (wake.tcp_tunnel)
                        return disconnection(*wake.tcp_tunnel, "TCP tunnel disconnected");
                    break;
                case Branch::udp_bridge:
                    if (wake.udp_bridge)
                        return disconnection(*wake.udp_bridge, "UDP bridge disconnected");
                    break;
            }
        }
    }
    if (cancelled_)
        return interrupted();
    return std::nullopt;
}

LifecycleAction LifecycleMachine::resume(Wake wake)
{
    using Type = LifecycleAction::Type;
    if (wake.exchange)
        running_ = false;
    interrupted_ = interrupted_ || wake.interrupt;
    grace_over_ = grace_over_ || wake.grace_over;
    cancelled_ = cancelled_ || wake.cancelled;
    if (!end_)
        end_ = decide_end(wake);

    if (running_) {
        if ((cancelled_ || grace_over_) && !abandoned_) {
            abandoned_ = true;
            return action(Type::abandon);
        }
        // Only the first request to wind down counts, with its grace.
        if ((end_ || interrupted_) && !winding_down_) {
            winding_down_ = true;
            auto wind_down = action(Type::wind_down);
            wind_down.grace = interrupted_ ? graces_.interrupt : graces_.wind_down;
            return wind_down;
        }
        return action(Type::wait);
    }
    if (end_) {
        auto done = action(Type::done);
        done.result = std::move(end_->result);
        done.thrown = end_->thrown;
        return done;
    }
    running_ = true;
    return action(Type::exchange);
}

}  // namespace sc2v
