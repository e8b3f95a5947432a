#pragma once

#include <chrono>
#include <thread>

namespace sc2v::test {

// Polls `condition` every few milliseconds until it holds or `bound` has passed; yields
// whether it held.
template <typename Condition>
bool eventually(Condition condition, std::chrono::steady_clock::duration bound = std::chrono::seconds(10))
{
    for (auto deadline = std::chrono::steady_clock::now() + bound;
         std::chrono::steady_clock::now() < deadline;) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

}  // namespace sc2v::test
