#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/pacing.hpp"
#include "network/traffic.hpp"

// What the record of the last game says of the game at its end.
namespace sc2v {

// What the main sequence gathers of the game as it goes, for the summary.
struct GameRecord {
    bool started = false;                    // the lobby was done and the game's lifecycle began
    StepPacer pacing;                        // the client's, once the game has ended
    std::shared_ptr<const Traffic> traffic;  // the relay's counters, once the relay has started
};

// The summary's lines about the game: how long it was stepped (from the first step's
// completion to the last's), the steps taken, the step rate (the steps after the first, a
// second of that time), the worst lateness of a step against the schedule, and the relay's
// traffic each way (`traffic`, absent when the relay never started). One line when the game
// never started.
std::vector<std::string> game_summary(bool started, const StepPacer& pacing,
                                      const std::optional<TrafficCounts>& traffic);

// The same, from what the main sequence gathered; read once the relay's tasks have ended.
std::vector<std::string> game_summary(const GameRecord& record);

}  // namespace sc2v
