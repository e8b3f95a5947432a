#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

// The player's Enter on the terminal of standard input, awaited without a read that blocks:
// the wait can be given up at any moment, and leaves no thread or read behind that would take
// a later answer. enter_key_posix.cpp or enter_key_windows.cpp.
namespace sc2v {

class EnterKey {
public:
    virtual ~EnterKey() = default;

    // Completes once the player has pressed Enter (true), or the input has ended or failed
    // (false). Cancelled, it completes at once, having taken only what was typed before Enter.
    virtual boost::asio::awaitable<bool> wait() = 0;

    // Watches standard input on `executor` when it is a terminal (on Windows, a console),
    // discarding what was typed before, so that only an Enter pressed from now on counts.
    // Absent when standard input is no terminal, or cannot be watched.
    static std::unique_ptr<EnterKey> open(const boost::asio::any_io_executor& executor);
};

}  // namespace sc2v
