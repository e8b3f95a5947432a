#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/pacing.hpp"
#include "network/traffic.hpp"
#include "platform/console.hpp"

// What the record of the last game says of the run, in the program's words: its heading, and
// the summary at its end.
namespace sc2v {

// What heads the record: the program's version, the system it runs on, the match server and
// map address it was built for, and when it started (`start`, and how far local time was
// ahead of UTC then).
struct RecordHeading {
    std::string version;
    std::string system;
    std::string server_host;
    std::string map_base_url;
    std::chrono::system_clock::time_point start;
    std::chrono::seconds utc_offset{0};
};

// The heading's lines: "sc2-versus 1.0.0", "System: ...", "Match server: HOST, maps from URL",
// "Started: 2026-12-16 20:04:05 UTC, 2026-12-16 21:04:05 +01:00 local time".
std::vector<std::string> record_heading(const RecordHeading& heading);

// The summary's last lines: "Ended: " and the error that ended the run (when one did), and
// "Exit status: " and the status as `exit_status_text` writes it.
std::vector<std::string> summary_ending(std::optional<std::string_view> ending, int exit_status);

// Starts the program's record of the last game, kept by `console` in the state folder, headed
// with this run's heading and ended with `summary_ending`'s lines. Without a state folder there
// is no record.
void start_last_game_record(StandardConsole& console);

// What the main sequence tallies of the game as it goes, for the summary.
struct GameTally {
    bool started = false;                    // the lobby was done and the game's lifecycle began
    StepPacer pacing;                        // the client's, once the game has ended
    std::shared_ptr<const Traffic> traffic;  // the relay's counters, once the relay has started
};

// The summary's lines about the game: how long it was stepped (from the first step's
// completion to the last's), the steps taken, the step rate (the steps after the first, a
// second of that time), the worst lateness of a step against the schedule, the longest wait
// for a step's answer and, when a step was given up without an answer as the game ended, how
// long it had waited, and the relay's traffic each way (`traffic`, absent when the relay never
// started). One line when the game never started.
std::vector<std::string> game_summary(bool started, const StepPacer& pacing,
                                      const std::optional<TrafficCounts>& traffic);

// The same, from what the main sequence tallied; read once the relay's tasks have ended.
std::vector<std::string> game_summary(const GameTally& tally);

}  // namespace sc2v
