#include "network/relay.hpp"

namespace sc2v {

Error write_zero_error()
{
    return Error("write zero byte into writer");
}

RelayDirection::Step RelayDirection::next() const
{
    switch (phase_) {
        case Phase::done:
            return Finished{};
        case Phase::shutting_down:
            return Shutdown{};
        case Phase::copying:
            break;
    }
    if (written_ < filled_)
        return Write{std::span<const std::byte>(buffer_.subspan(written_, filled_ - written_))};
    return Read{buffer_.subspan(filled_)};
}

void RelayDirection::read_done(std::size_t count)
{
    if (count == 0) {
        ended_ = true;
        if (written_ == filled_)
            phase_ = Phase::shutting_down;
        return;
    }
    filled_ += count;
}

Result<void> RelayDirection::write_done(std::size_t count)
{
    if (count == 0)
        return std::unexpected(write_zero_error());
    written_ += count;
    copied_ += count;
    if (written_ == filled_) {
        filled_ = 0;
        written_ = 0;
        if (ended_)
            phase_ = Phase::shutting_down;
    }
    return {};
}

void RelayDirection::shutdown_done()
{
    phase_ = Phase::done;
}

}  // namespace sc2v
